// The free helpers of the extraction: the embedded unzip tool's run and its
// argument text, the helper files written from the program's resources, the
// removal of the application-package tools, the system-folder test and two
// text conversions.
#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include "platform/windows/CString.h"
#include "platform/system/HeldFolder.h"
#include "runner/ExtractionSettle.h"

namespace platform {
class HeldFolder;
}

// The payload's digest, checked while the unzip tool reads the payload.
struct PayloadSeal {
  // The target is not the runner's own: what the tool creates is listed, to
  // be taken back when the payload proves damaged.
  bool bListCreated = false;
  // The target was made for this extraction: taking it back removes it.
  bool bTargetMade = false;
  // After the run: the payload does not match its digest (sWhy says how).
  bool bDamaged = false;
  std::wstring sWhy;
  // With a list: whether the extraction stands or was taken back.
  ExtractionOutcome outcome;
};

// The unzip tool's exit code; on a failed start or exit-code query, or a
// helper file that cannot be written, the system error code; 13 (invalid
// data) when the tool succeeded but the payload is damaged; 170 (busy) when
// another extraction into the folder is going on; 29 when a listed
// extraction that succeeded could not be marked as standing (taken back). The target is
// the folder held open (sTarget its path, for the log and the tools' later
// removal).
std::uint32_t RunEmbeddedUnzip(const char* pArchive, const platform::HeldFolder& target, const std::wstring& sTarget,
                               PayloadSeal& seal);
// 0 when written or when the resource does not exist; 1 when the file cannot
// be created (a file of that name is never replaced); kHelperUnreadable when
// the program carries the resource but cannot read or unpack it.
constexpr int kHelperUnreadable = 2;
int WriteResourceToFile(std::uint16_t nId, const std::wstring& sPath);
// The same, as the file sName inside a held folder; on 1 the last error
// holds the system's reason.
int WriteResourceToFile(std::uint16_t nId, const platform::HeldFolder& folder, const std::wstring& sName);
// "-o ARCHIVE -d FOLDER", a path quoted by the Windows argument rule when it
// holds white space or a double quote; empty when either pointer is null.
std::string BuildUnzipArguments(const char* pArchive, const char* pFolder);
bool NeedsQuotes(const char* pText);
std::wstring MultiByteToWString(const std::string& sText);
std::string WStringToMultiByte(const std::wstring& sText);
bool FileExistsW(const CString& sPath);
// The installer engine's program in the system's program folder when
// sProgram is the engine's name, else empty; and whether that is the case
// but the system has no such program (as Linux systems have none).
std::wstring InstallerEnginePath(const std::wstring& sProgram);
bool IsMissingInstallerEngine(const std::wstring& sProgram);
// Removes the two application-package tools that an extraction in this
// process wrote into the folder; files it did not write are left alone.
bool RemoveAppxHelperFiles(CString sFolder);
// True when the canonical form of the path is the root folder or lies in
// /usr, /bin, /sbin, /lib*, /etc or /boot (also when it cannot be resolved).
bool IsInSystemFolder(const std::wstring& sPath);
// The same for a folder held open, judged by where it really is.
bool IsSystemFolder(const platform::HeldFolder& folder);
// The system folders by name, the root folder's lib* folders included.
std::vector<std::wstring> SystemFolders();
