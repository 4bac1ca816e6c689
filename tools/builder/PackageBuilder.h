// Builds one package file [runner image][resource block][payload zip] from
// the options of updpkg-build. Every input is found and checked before the
// first byte is written; the package is written to a temporary file beside
// the output and renamed onto it only when complete. A payload folder is
// zipped straight into that file, so no other file is written.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "BuilderOptions.h"
#include "DescriptionCheck.h"
#include "PayloadZip.h"

namespace platform {
class ResourceBlockWriter;
}

namespace builder {

class PackageBuilder {
 public:
  explicit PackageBuilder(const BuilderOptions& options) : m_options(options) {}

  // False, with Error() set, when any input is missing or wrong or the
  // package cannot be written; the output is then left as it was.
  bool Build();
  const std::string& Error() const { return m_sError; }
  // What the descriptions hold that is doubtful but does not stop the build.
  const std::vector<std::string>& Warnings() const { return m_vWarnings; }

 private:
  struct FileResource {
    std::string sType;
    std::string sName;
    std::string sPath;       // the file it is read from, or empty
    std::string sData = {};  // else its bytes
  };
  // A file of the program's own resources, named by its path below the
  // resources folder: read from the folder given, or carried by this tool.
  struct ProgramFile {
    std::string sName;
    std::string sPath;  // the folder's file, or empty
    std::string sData;  // else its bytes
  };

  bool Fail(const std::string& sMessage);
  bool RequireFile(const std::string& sPath, const char* szMessage);
  bool FindPackageInputs();
  bool FindPayload();
  bool FindHelperTools();
  bool FindProgramResources();
  bool ListResourcesFolder(std::vector<ProgramFile>& files);
  bool AddProgramResources(std::vector<ProgramFile>& files);
  bool CheckDialogPages();
  std::string ResourcesWhere() const;
  bool PackStrings(const ProgramFile& file);
  bool CheckOutputIsNoInput();
  bool CheckDescriptions();
  bool CheckDescriptionContent();
  bool PayloadHasFile(const std::string& sName) const;
  bool ReadPayloadHead(const std::string& sName, PayloadFileHead& head) const;
  void FindStartedPrograms();
  void ReportExecuteBitsGiven();
  bool AddResources(platform::ResourceBlockWriter& writer);
  bool WritePackage(const std::string& sTempPath);
  bool WriteImageAndBlock(const std::string& sTempPath, const platform::ResourceBlockWriter& writer,
                          std::uint64_t nPayloadSize);
  bool ZipPayloadInto(const std::string& sTempPath, std::uint64_t nStart, std::uint64_t& nPayloadSize);
  bool CopyImage(std::ostream& out);

  BuilderOptions m_options;
  std::string m_sError;
  std::vector<std::string> m_vWarnings;
  std::string m_sPayloadFolder;                // payload/ to zip, or empty
  std::string m_sPayloadZip;                   // payload.zip as given, or empty
  StartedFiles m_started;                      // the payload's files the installer model starts
  std::map<std::string, long> m_startedLines;  // the line of installer.xml naming each
  std::uint64_t m_nImageSize = 0;
  std::vector<FileResource> m_resources;  // in the order they go into the block
  bool m_bHasStrings = false;             // a strings.txt was found
  std::string m_sStringsPath;             // its path, when read from a folder
  std::string m_sPackedStrings;           // its packed table
};

}  // namespace builder
