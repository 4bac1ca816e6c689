/*
 * Builds one package through Build, which runs the finders and checks in a fixed order, and each
 * of them fails through Fail into m_sError. They fill m_resources, in block order, plus the
 * payload folder or zip path and the runner's image size. Only then is a temporary file created
 * beside the output. The runner image, the resource block and the payload are written into it, the
 * description content is checked against the payload, and the file is committed as the output.
 * FindStartedPrograms must run before WritePackage, because m_started is handed to the payload
 * writers. Its given entries are read only after that.
 */
#include "PackageBuilder.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include "BuilderTexts.h"
#include "CarriedResources.h"
#include "DescriptionCheck.h"
#include "InstallerPrograms.h"
#include "PackageSeal.h"
#include "PayloadZip.h"
#include "TempFile.h"
#include "app/DialogTexts.h"
#include "platform/packagefile/ResourceBlock.h"
#include "platform/packagefile/ResourceBlockWriter.h"
#include "platform/system/PackageFile.h"
#include "platform/system/UniqueFd.h"
#include "platform/text/TextCodec.h"
#include "platform/windows/StringTable.h"

namespace builder {
namespace fs = std::filesystem;

namespace {

// The mode the finished package is committed with: rwx for the owner, r-x for group and others.
constexpr unsigned kPackageMode = 0755;
// The runner is copied in pieces of this size, so a 150 KiB image takes three reads of 64, 64 and
// 22 KiB.
constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr unsigned long kMaxResourceNumber = 0xFFFF;
// Enough of an installer for its #! line and for telling text from a binary.
constexpr std::size_t kHeadBytes = 512;

// The error_code overloads make a missing or unreadable path give false instead of throwing;
// IsFolder does the same.
bool IsFile(const std::string& sPath) {
  std::error_code ec;
  return fs::is_regular_file(sPath, ec);
}

bool IsFolder(const std::string& sPath) {
  std::error_code ec;
  return fs::is_directory(sPath, ec);
}

std::string Join(const std::string& sFolder, const std::string& sName) { return (fs::path(sFolder) / sName).string(); }

fs::path Canonical(const std::string& sPath) {
  std::error_code ec;
  // weakly_canonical resolves links in the part of the path that exists, so two spellings of one
  // file compare equal; on any error the lexical form of the absolute path is used instead.
  fs::path result = fs::weakly_canonical(fs::absolute(sPath, ec), ec);
  return ec ? fs::absolute(sPath).lexically_normal() : result;
}

// The canonical path is the folder itself or lies below it.
bool IsInside(const fs::path& path, const fs::path& folder) {
  auto itPath = path.begin();
  // Compares whole elements, so "/a/bc" is not inside "/a/b". With folder "/a/b/" the last element
  // is empty and skipped, so "/a/b/c" is inside.
  for (auto itFolder = folder.begin(); itFolder != folder.end(); ++itFolder, ++itPath) {
    if (itFolder->empty()) continue;  // a trailing separator
    if (itPath == path.end() || *itPath != *itFolder) return false;
  }
  return true;
}

// A page named by number ("104.html") is the numeric resource "#104".
std::string PageName(const std::string& sStem) {
  // "104" has at most five digits and is at most 65535, so it becomes the numeric id; "99999" and
  // "123456" stay plain names.
  bool bNumeric = !sStem.empty() && sStem.size() <= 5 &&
                  std::all_of(sStem.begin(), sStem.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (bNumeric && std::stoul(sStem) <= kMaxResourceNumber) {
    return platform::ResourceId(static_cast<int>(std::stoul(sStem)));
  }
  return sStem;
}

// Two key=value lines, both carrying UPDPKG_VERSION_TEXT, stored as the package's version
// resource.
std::string VersionRecord() {
  return std::string(kFileVersionKey) + "=" + UPDPKG_VERSION_TEXT + "\n" + kProductVersionKey + "=" +
         UPDPKG_VERSION_TEXT + "\n";
}

}  // namespace

// Only the latest message is kept; returning false lets callers write `return Fail(...)` or `ok ||
// Fail(...)`.
bool PackageBuilder::Fail(const std::string& sMessage) {
  m_sError = sMessage;
  return false;
}

// The message is followed directly by the path, so it names the file that is not a regular file.
bool PackageBuilder::RequireFile(const std::string& sPath, const char* szMessage) {
  return IsFile(sPath) || Fail(szMessage + sPath);
}

// The three descriptions are required and go into the block as RCDATA under their resource names.
// The two helper files are optional and added only when present.
bool PackageBuilder::FindPackageInputs() {
  const std::string& sDir = m_options.sPackageDir;
  if (!IsFolder(sDir)) return Fail(kMsgNoPackageFolder + sDir);
  const std::string sRcData = platform::ResourceId(platform::kResourceTypeRcData);
  const std::pair<const char*, const char*> descriptions[] = {
      {kCmdlineFile, kCmdlineName}, {kInstallerFile, kInstallerName}, {kPkgInfoFile, kPkgInfoName}};
  for (const auto& description : descriptions) {
    std::string sPath = Join(sDir, description.first);
    if (!RequireFile(sPath, kMsgMissingFile)) return false;
    m_resources.push_back({sRcData, description.second, sPath});
  }
  const std::pair<const char*, int> helpers[] = {{kAppxInstallFile, kAppxInstallId},
                                                 {kAppxRollbackFile, kAppxRollbackId}};
  for (const auto& helper : helpers) {
    std::string sPath = Join(sDir, helper.first);
    if (IsFile(sPath)) m_resources.push_back({kHelperType, platform::ResourceId(helper.second), sPath});
  }
  // The payload is looked for only after every description is found, so a missing description is
  // reported first.
  return FindPayload();
}

bool PackageBuilder::FindPayload() {
  std::string sFolder = Join(m_options.sPackageDir, kPayloadFolder);
  std::string sZip = Join(m_options.sPackageDir, kPayloadZip);
  bool bFolder = IsFolder(sFolder);
  bool bZip = IsFile(sZip);
  // Exactly one of payload/ and payload.zip must exist: both, or neither, fails.
  if (bFolder && bZip) return Fail(kMsgTwoPayloads + m_options.sPackageDir);
  if (!bFolder && !bZip) return Fail(kMsgNoPayload + m_options.sPackageDir);
  (bFolder ? m_sPayloadFolder : m_sPayloadZip) = bFolder ? sFolder : sZip;
  return true;
}

bool PackageBuilder::FindHelperTools() {
  if (!RequireFile(m_options.sRunner, kMsgNoRunner)) return false;
  std::string sWhy;
  // The image size read here is where the resource block starts in the package and how many bytes
  // CopyImage takes from the runner.
  if (!platform::ReadElfImageSize(m_options.sRunner, m_nImageSize, sWhy)) {
    return Fail(kMsgNotElf + m_options.sRunner + " (" + sWhy + ")");
  }
  // unzip and zlib are required and added as deflated helpers; the dialog host is optional.
  if (!RequireFile(m_options.sUnzip, kMsgNoUnzip) || !RequireFile(m_options.sZlib, kMsgNoZlib)) {
    return false;
  }
  m_resources.push_back({kHelperType, platform::ResourceId(kUnzipId), m_options.sUnzip});
  m_resources.push_back({kHelperType, platform::ResourceId(kZlibId), m_options.sZlib});
  // Without the module the package shows its dialog only through a script.
  if (IsFile(m_options.sDialogHost)) {
    m_resources.push_back({kHelperType, platform::ResourceId(kDialogHostId), m_options.sDialogHost});
  }
  return true;
}

bool PackageBuilder::FindProgramResources() {
  std::vector<ProgramFile> files;
  // Without a resources folder the tables compiled into this tool are used, held as bytes with an
  // empty path.
  if (m_options.sResourcesDir.empty()) {
    for (std::size_t i = 0; i < kCarriedResourceCount; ++i) {
      const CarriedResource& carried = kCarriedResources[i];
      files.push_back(
          {carried.szName, std::string(), std::string(reinterpret_cast<const char*>(carried.pData), carried.nSize)});
    }
  } else if (!ListResourcesFolder(files)) {
    return false;
  }
  // The dialog pages are checked only after every program resource is added, since
  // CheckDialogPages looks them up in m_resources.
  return AddProgramResources(files) && CheckDialogPages();
}

// The folder's pages/ files, strings.txt and icon.*, named as below it.
bool PackageBuilder::ListResourcesFolder(std::vector<ProgramFile>& files) {
  const std::string& sDir = m_options.sResourcesDir;
  if (!IsFolder(sDir)) return Fail(kMsgNoResources + sDir);
  const std::string sPages = Join(sDir, kPagesFolder);
  std::error_code ec;
  if (IsFolder(sPages)) {
    // Only regular files directly in pages/ are taken. The first listing error ends the loop and
    // is reported after it.
    for (fs::directory_iterator it(sPages, ec), end; !ec && it != end; it.increment(ec)) {
      if (IsFile(it->path().string())) {
        files.push_back({Join(kPagesFolder, it->path().filename().string()), it->path().string(), std::string()});
      }
    }
    if (ec) return Fail(kMsgMissingFile + sPages + ": " + ec.message());
  }
  for (fs::directory_iterator it(sDir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    // Any extension counts as an icon, e.g. icon.png or icon.ico; a second one fails later in
    // AddProgramResources.
    const bool bIcon = path.stem() == kIconStem && path.has_extension();
    if ((bIcon || path.filename() == kStringsFile) && IsFile(path.string())) {
      files.push_back({path.filename().string(), path.string(), std::string()});
    }
  }
  if (ec) return Fail(kMsgMissingFile + sDir + ": " + ec.message());
  return true;
}

bool PackageBuilder::AddProgramResources(std::vector<ProgramFile>& files) {
  // Sorting by path makes the block's order independent of the directory listing and of the
  // carried table's order.
  std::sort(files.begin(), files.end(),
            [](const ProgramFile& a, const ProgramFile& b) { return fs::path(a.sName) < fs::path(b.sName); });
  const std::string sPageType = platform::ResourceId(platform::kResourceTypeHtml);
  const ProgramFile* pIcon = nullptr;
  for (const ProgramFile& file : files) {
    const fs::path name(file.sName);
    // Only direct children of pages/ match, which is all that ListResourcesFolder lists.
    if (name.parent_path() == kPagesFolder) {
      // A page is named without its extension; what the pages refer to
      // (style sheets, images) keeps its whole file name, as the pages
      // write it.
      const bool bPage = name.extension() == kPageExtension;
      // For example, pages/help.html becomes "help" and pages/logo.png stays "logo.png".
      m_resources.push_back(
          {sPageType, bPage ? PageName(name.stem().string()) : name.filename().string(), file.sPath, file.sData});
    } else if (name == kStringsFile) {
      if (!PackStrings(file)) return false;
    } else if (name.stem() == kIconStem) {
      // A second icon.* fails the build rather than choosing one of them.
      if (pIcon != nullptr) return Fail(kMsgTwoIcons + ResourcesWhere());
      pIcon = &file;
    }
  }
  // The icon goes in after all pages and the string table check, as the last program resource.
  if (pIcon != nullptr) {
    m_resources.push_back(
        {platform::ResourceId(platform::kResourceTypeIcon), platform::ResourceId(kIconId), pIcon->sPath, pIcon->sData});
  }
  return true;
}

// Without them the dialog would show a window with nothing in it, not even
// its close button, which only a signal ends.
bool PackageBuilder::CheckDialogPages() {
  const std::string sPageType = platform::ResourceId(platform::kResourceTypeHtml);
  // Each required page is looked for under the resource name the program uses for it: two numeric
  // ids and two named pages. The first member of each pair is used only to name the missing file.
  const std::pair<std::string, std::string> pages[] = {
      {std::to_string(dialogtext::kMainPageId), platform::ResourceId(static_cast<int>(dialogtext::kMainPageId))},
      {std::to_string(dialogtext::kDetailsPageId), platform::ResourceId(static_cast<int>(dialogtext::kDetailsPageId))},
      {platform::WideToUtf8(dialogtext::kResultPage), platform::WideToUtf8(dialogtext::kResultPage)},
      {platform::WideToUtf8(dialogtext::kProgressPage), platform::WideToUtf8(dialogtext::kProgressPage)}};
  std::string sMissing;
  for (const auto& page : pages) {
    const bool bThere = std::any_of(m_resources.begin(), m_resources.end(), [&](const FileResource& resource) {
      return resource.sType == sPageType && resource.sName == page.second;
    });
    // Every missing page is listed in one message, separated by commas.
    if (!bThere) sMissing += (sMissing.empty() ? "" : ", ") + Join(kPagesFolder, page.first + kPageExtension);
  }
  return sMissing.empty() || Fail(kMsgMissingPages + ResourcesWhere() + ": " + sMissing);
}

std::string PackageBuilder::ResourcesWhere() const {
  return m_options.sResourcesDir.empty() ? std::string(kCarriedResourcesName) : m_options.sResourcesDir;
}

// The string table's source is checked here, so a package never carries a
// table the program cannot read.
bool PackageBuilder::PackStrings(const ProgramFile& file) {
  std::string sSource = file.sData;
  // A carried table has no path, so its message names the resources source and the file name
  // instead.
  const std::string sWhere = file.sPath.empty() ? ResourcesWhere() + ": " + file.sName : file.sPath;
  if (!file.sPath.empty()) {
    std::ifstream in(file.sPath, std::ios::binary);
    if (!in) return Fail(kMsgMissingFile + file.sPath);
    sSource.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  platform::StringTableEntries entries;
  std::string sWhy;
  if (!platform::ParseStringTableSource(sSource, entries, sWhy)) return Fail(kMsgBadStrings + sWhere + ": " + sWhy);
  // For a carried table this stays empty, so CheckOutputIsNoInput compares only a strings.txt read
  // from a folder.
  m_sStringsPath = file.sPath;
  m_bHasStrings = true;
  m_sPackedStrings = platform::PackStringTable(entries);
  return true;
}

bool PackageBuilder::CheckOutputIsNoInput() {
  // All comparisons use canonical paths, so a link or "../" spelling of an input is caught too.
  fs::path out = Canonical(m_options.sOutFile);
  // The whole package folder is refused, which covers the descriptions, helpers and payload folder
  // at once.
  if (IsInside(out, Canonical(m_options.sPackageDir))) return Fail(kMsgOutputInPackage + out.string());
  std::vector<std::string> inputs = {m_options.sRunner};
  if (!m_sPayloadZip.empty()) inputs.push_back(m_sPayloadZip);
  if (!m_sStringsPath.empty()) inputs.push_back(m_sStringsPath);
  for (const FileResource& resource : m_resources) {
    if (!resource.sPath.empty()) inputs.push_back(resource.sPath);
  }
  for (const std::string& sInput : inputs) {
    if (Canonical(sInput) == out) return Fail(kMsgOutputIsInput + sInput);
  }
  return true;
}

// Only RCDATA resources are checked, each against the kind its resource name selects; the first
// failure stops the build.
bool PackageBuilder::CheckDescriptions() {
  const std::string sRcData = platform::ResourceId(platform::kResourceTypeRcData);
  const std::pair<const char*, descriptionrules::Description> kinds[] = {
      {kCmdlineName, descriptionrules::Description::kCommandLineModel},
      {kInstallerName, descriptionrules::Description::kInstallerModel},
      {kPkgInfoName, descriptionrules::Description::kPackageInfo}};
  for (const FileResource& resource : m_resources) {
    if (resource.sType != sRcData) continue;
    for (const auto& kind : kinds) {
      std::string sWhy;
      if (resource.sName == kind.first && !CheckDescription(resource.sPath, kind.second, sWhy)) {
        return Fail(kMsgBadXml + sWhy);
      }
    }
  }
  return true;
}

// Run once the payload has passed its own checks, so that an installer is
// looked for only in a payload the package can carry.
bool PackageBuilder::CheckDescriptionContent() {
  // Refused findings are gathered so that one message lists them all. Doubtful ones become
  // warnings, and are kept even when the build then fails.
  std::string sRefused;
  for (const Finding& finding : builder::CheckDescriptionContent(
           m_options.sPackageDir, [this](const std::string&sName) { return PayloadHasFile(sName); },
           [this](const std::string&sName, PayloadFileHead&head) { return ReadPayloadHead(sName, head); })) {
    if (finding.bRefused)
      sRefused += "\n  " + finding.sText;
    else
      m_vWarnings.push_back(finding.sText);
  }
  return sRefused.empty() || Fail(kMsgBadContent + sRefused);
}

// A file the runner could start from the work folder: a plain file at that
// path below the payload, found without following a link on the way.
bool PackageBuilder::PayloadHasFile(const std::string& sName) const {
  // Normalising first lets escapes be seen: "bin/../../x" becomes "../x" and is refused, while
  // "./bin/run" becomes "bin/run".
  const fs::path relative = fs::path(sName).lexically_normal();
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return false;
  if (!m_sPayloadFolder.empty()) {
    std::error_code ec;
    fs::path path = m_sPayloadFolder;
    // Each element on the way is checked with symlink_status, so a link anywhere, the file itself
    // included, gives false.
    for (const fs::path& part : relative) {
      path /= part;
      const fs::file_status status = fs::symlink_status(path, ec);
      if (ec || fs::is_symlink(status)) return false;
    }
    return fs::is_regular_file(fs::symlink_status(path, ec));
  }
  // A zip is searched by the slash-separated normal form; no link check applies to it here.
  return PayloadZipHasFile(m_sPayloadZip, relative.generic_string());
}

// The start of a file of a payload folder, for the installer's checks; a
// given payload.zip is not inflated for them.
bool PackageBuilder::ReadPayloadHead(const std::string& sName, PayloadFileHead& head) const {
  // Only a payload folder is read; for payload.zip this is always false.
  if (m_sPayloadFolder.empty() || !PayloadHasFile(sName)) return false;
  const std::string sPath = (fs::path(m_sPayloadFolder) / fs::path(sName).lexically_normal()).string();
  std::error_code ec;
  const fs::perms perms = fs::status(sPath, ec).permissions();
  std::ifstream in(sPath, std::ios::binary);
  if (ec || !in) return false;
  // Only the rwx bits are kept, so perms 04755 gives 0755.
  head.nMode = static_cast<unsigned>(perms) & 0777u;
  const std::string sNormal = fs::path(sName).lexically_normal().generic_string();
  // A given entry for the same normal name replaces the mode on disk; when several match, the last
  // one wins.
  for (const auto& given : m_started.given) {
    if (given.first == sNormal) head.nMode = given.second;
  }
  // Reads up to kHeadBytes bytes, so a 100-byte file leaves sBytes 100 long.
  head.sBytes.resize(kHeadBytes);
  in.read(&head.sBytes[0], static_cast<std::streamsize>(head.sBytes.size()));
  head.sBytes.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

// The payload's files the installer model starts, each with the line that
// names it first, so the payload is written with their execute bits.
void PackageBuilder::FindStartedPrograms() {
  for (const InstallerProgram& program :
       InstallerPrograms(Join(m_options.sPackageDir, kInstallerFile), kStartedExeQuery)) {
    // Empty values, absolute paths and anything not found in the payload are skipped.
    if (program.sValue.empty() || program.sValue[0] == '/' || !PayloadHasFile(program.sValue)) continue;
    const std::string sName = fs::path(program.sValue).lexically_normal().generic_string();
    // "./run.sh" and "run.sh" normalise to one name, so only the line of the first mention is
    // kept.
    if (m_started.names.insert(sName).second) m_startedLines.emplace(sName, program.nLine);
  }
}

void PackageBuilder::ReportExecuteBitsGiven() {
  for (const auto& given : m_started.given) {
    char szMode[8] = {};
    // The mode is written in octal with no prefix, in at most seven characters, so the final zero
    // stays. The message adds the leading "0", so 0755 prints as "0755".
    std::to_chars(szMode, szMode + sizeof szMode - 1, given.second, 8);
    m_vWarnings.push_back(std::string(kInstallerFile) + ":" + std::to_string(m_startedLines[given.first]) + ": " +
                          given.first + kMsgExecuteBitGiven + "0" + szMode + kMsgExecuteBitWhy);
  }
}

bool PackageBuilder::AddResources(platform::ResourceBlockWriter& writer) {
  std::string sWhy;
  // The block order is every file resource in m_resources order, then the string table if one was
  // found, then the version record last.
  for (const FileResource& resource : m_resources) {
    // The helper files are most of a package's own bytes; the rest are a
    // few small texts the runner reads at every start, kept as they are.
    const bool bAdded = resource.sType == kHelperType
                            ? writer.AddFileDeflated(resource.sType, resource.sName, resource.sPath, sWhy)
                        : resource.sPath.empty() ? writer.AddData(resource.sType, resource.sName, resource.sData, sWhy)
                                                 : writer.AddFile(resource.sType, resource.sName, resource.sPath, sWhy);
    // The first resource that cannot be added stops the build with the writer's reason.
    if (!bAdded) return Fail(sWhy);
  }
  if (m_bHasStrings &&
      !writer.AddData(platform::ResourceId(platform::kResourceTypeString),
                      platform::ResourceId(platform::kStringTableResourceId), m_sPackedStrings, sWhy)) {
    return Fail(sWhy);
  }
  if (!writer.AddData(platform::ResourceId(platform::kResourceTypeVersion), platform::ResourceId(kVersionId),
                      VersionRecord(), sWhy)) {
    return Fail(sWhy);
  }
  return true;
}

bool PackageBuilder::CopyImage(std::ostream& out) {
  std::ifstream in(m_options.sRunner, std::ios::binary);
  std::vector<char> buffer(kCopyChunk);
  std::uint64_t nLeft = m_nImageSize;
  // Exactly m_nImageSize bytes are copied. A runner shorter than that stops on a short read,
  // leaves nLeft above zero and fails.
  while (in && nLeft > 0) {
    std::streamsize nWant = static_cast<std::streamsize>(std::min<std::uint64_t>(nLeft, buffer.size()));
    in.read(buffer.data(), nWant);
    if (in.gcount() != nWant) break;
    out.write(buffer.data(), nWant);
    nLeft -= static_cast<std::uint64_t>(nWant);
  }
  return nLeft == 0 || Fail(kMsgNotElf + m_options.sRunner);
}

bool PackageBuilder::WriteImageAndBlock(const std::string& sTempPath, const platform::ResourceBlockWriter& writer,
                                        std::uint64_t nPayloadSize) {
  // The header is written with nPayloadSize, which is 0 for a payload folder whose size is not yet
  // known.
  std::ofstream out(sTempPath, std::ios::binary | std::ios::trunc);
  if (!out) return Fail(kMsgCannotWrite + sTempPath);
  if (!CopyImage(out)) return false;
  std::string sWhy;
  if (!writer.Write(out, m_nImageSize, nPayloadSize, sWhy)) return Fail(sWhy);
  out.close();
  // Closing flushes the stream, so a write error that appears only then still fails.
  return !out.fail() || Fail(kMsgCannotWrite + sTempPath);
}

bool PackageBuilder::ZipPayloadInto(const std::string& sTempPath, std::uint64_t nStart, std::uint64_t& nPayloadSize) {
  // Opened without O_TRUNC, so the image and block already written stay, and the zip is written
  // from nStart on.
  platform::UniqueFd file(open(sTempPath.c_str(), O_RDWR | O_CLOEXEC));
  if (!file) return Fail(kMsgCannotWrite + sTempPath);
  std::string sWhy;
  std::uint64_t nEnd = 0;
  const bool bZipped = ZipPayloadFolderInto(m_sPayloadFolder, file.Get(), nStart, m_options.zip, m_started, nEnd, sWhy);
  // The file is closed before either result is acted on, so it is closed on both paths; a zip
  // error is reported before a close error.
  const bool bClosed = file.Close();
  if (!bZipped) return Fail(sWhy);
  if (!bClosed) return Fail(kMsgCannotWrite + sTempPath);
  // The zip's end minus its start, e.g. from 203000 to 503000 gives 300000.
  nPayloadSize = nEnd - nStart;
  return true;
}

bool PackageBuilder::WritePackage(const std::string& sTempPath) {
  platform::ResourceBlockWriter writer;
  if (!AddResources(writer)) return false;
  std::string sWhy;
  if (!m_sPayloadFolder.empty()) {
    // The payload's size is known once it is written: the header is
    // written again with it when the package is sealed.
    std::uint64_t nPayloadSize = 0;
    if (!WriteImageAndBlock(sTempPath, writer, 0) ||
        !ZipPayloadInto(sTempPath, m_nImageSize + writer.BlockSize(), nPayloadSize)) {
      return false;
    }
    return SealPackage(sTempPath, m_nImageSize, writer.BuildHeaderAndTable(m_nImageSize, nPayloadSize), sWhy) ||
           Fail(sWhy);
  }
  PayloadArchive payload;
  if (!payload.Open(m_sPayloadZip, sWhy)) return Fail(sWhy);
  // A given zip is relocated first, which yields its size, with 0 meaning failure. The header is
  // therefore written once with the real size, and sealing gets no new header.
  const std::uint64_t nPayloadSize = payload.Relocate(m_nImageSize + writer.BlockSize(), m_started, sWhy);
  if (nPayloadSize == 0) return Fail(sWhy);
  if (!WriteImageAndBlock(sTempPath, writer, nPayloadSize)) return false;
  // Append mode puts the relocated zip right after the image and block.
  std::ofstream out(sTempPath, std::ios::binary | std::ios::app);
  if (!out || !payload.CopyRelocated(out, sWhy)) return Fail(sWhy.empty() ? kMsgCannotWrite + sTempPath : sWhy);
  out.close();
  if (out.fail()) return Fail(kMsgCannotWrite + sTempPath);
  return SealPackage(sTempPath, m_nImageSize, std::string(), sWhy) || Fail(sWhy);
}

bool PackageBuilder::Build() {
  // Every input is found and checked, in this order, before any file is created.
  if (!FindPackageInputs() || !FindHelperTools() || !FindProgramResources() || !CheckOutputIsNoInput() ||
      !CheckDescriptions()) {
    return false;
  }
  std::string sOutFolder = fs::path(m_options.sOutFile).parent_path().string();
  // An output named without a folder is placed in the current one, and the temporary file is
  // created beside it.
  if (sOutFolder.empty()) sOutFolder = ".";
  std::string sStem = fs::path(m_options.sOutFile).filename().string();
  TempFile package;
  std::string sWhy;
  if (!package.Create(sOutFolder, sStem, sWhy)) return Fail(sWhy);
  // Run before WritePackage because m_started is passed to the payload writers.
  FindStartedPrograms();
  if (!WritePackage(package.Path())) return false;
  // Runs after the payload is written, as it reports m_started.given entries.
  ReportExecuteBitsGiven();
  // Checked after writing so that ReadPayloadHead sees the modes in m_started.given. A refusal
  // here still leaves the output untouched.
  if (!CheckDescriptionContent()) return false;
  // Only now does the temporary file become the output, with kPackageMode.
  return package.CommitAs(m_options.sOutFile, kPackageMode, sWhy) || Fail(sWhy);
}

}  // namespace builder
