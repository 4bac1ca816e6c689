// The shut-down archive of the library's log files (see LibraryLogger.h).
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "platform/windows/Clock.h"
#include "platform/system/NarrowFiles.h"
#include "sysmgmt/LibraryLogger.h"
#include "sysmgmt/LibraryTexts.h"

namespace sysmgmt {

bool MakeArchiveName(WideString sPath, WideString& sArchiveName) {
  // The stem is the file's own name without its extension; a dot in a
  // folder name is not an extension.
  WideString sStem = FilePath(sPath).GetBaseName();
  const char* pVariable = std::getenv(texts::kArchiveVariable);
  if (!pVariable || !*pVariable) return false;
  std::tm local{};
  if (!platform::LocalCalendar(platform::CurrentTimeSeconds(), local)) return false;
  const std::string stamp = platform::FormatCalendar(local, texts::kArchiveStampFormat);
  if (stamp.empty()) return false;
  WideString sArchiveFolder(pVariable, kEncodingUtf8);
  sArchiveFolder += texts::kArchiveFolder;
  sArchiveFolder += texts::kArchiveSubFolder;
  if (!IsFolderPath(sArchiveFolder)) {
    FilePath(sArchiveFolder).CreateDirectory(true);
    if (!IsFolderPath(sArchiveFolder)) return false;
  }
  sArchiveName = sArchiveFolder;
  sArchiveName.append(sStem);
  sArchiveName += stamp.c_str();
  return true;
}

namespace {

// Splits an absolute path into its folder and its last name.
bool SplitPath(const std::string& sPath, std::string& sFolder, std::string& sName) {
  std::size_t nSlash = sPath.rfind('/');
  if (nSlash == std::string::npos || nSlash + 1 == sPath.size()) return false;
  sFolder = nSlash == 0 ? std::string("/") : sPath.substr(0, nSlash);
  sName = sPath.substr(nSlash + 1);
  return true;
}

// The archive lies in a shared place: the copy is made as a new file
// relative to folders opened one component at a time, so a link planted for
// the folder or the file is never written through.
void ArchiveOne(const FilePath& log, const WideString& sArchiveName) {
  std::string sSourceFolder, sSourceName, sTargetFolder, sTargetName;
  if (!SplitPath(log.ToNarrow(), sSourceFolder, sSourceName) ||
      !SplitPath(sArchiveName.ToNarrow(), sTargetFolder, sTargetName))
    return;
  platform::narrow::OpenFolder source, target;
  if (!source.OpenWalking(sSourceFolder, false) || !target.OpenWalking(sTargetFolder, false)) return;
  std::uint64_t nCopied = 0;
  platform::narrow::CopyChildFileAs(source, sSourceName, target, sTargetName, UINT64_MAX, UINT64_MAX, nCopied);
}

}  // namespace

bool ArchiveLogFiles(const FilePath& echoLog, const FilePath& logFile) {
  for (const FilePath* pPath : {&echoLog, &logFile}) {
    WideString sArchiveName;
    if (MakeArchiveName(pPath->ToWideString(), sArchiveName)) ArchiveOne(*pPath, sArchiveName);
  }
  return true;
}

}  // namespace sysmgmt
