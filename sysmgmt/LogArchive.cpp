// The shut-down archive of the library's log files (see LibraryLogger.h).
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/system/FileSystem.h"
#include "platform/system/HeldFolder.h"
#include "platform/errors/LastError.h"
#include "platform/text/TextCodec.h"
#include "platform/windows/Clock.h"
#include "platform/errors/ErrorCodes.h"
#include "sysmgmt/LibraryFolders.h"
#include "sysmgmt/LibraryLogger.h"
#include "sysmgmt/LibraryTexts.h"

namespace sysmgmt {

namespace {

// The archive folder, held: made with exact modes below the data folder,
// through folders nobody but root or this user may change, never through a
// link.
bool OpenArchiveFolder(const char* pDataFolder, platform::HeldFolder& folder) {
  platform::FolderRefusal refusal;
  std::string sSub = std::string(texts::kArchiveFolder) + texts::kArchiveSubFolder;
  return platform::OpenTrustedFolder(platform::Utf8ToWide(pDataFolder), platform::Utf8ToWide(sSub), 0755, folder,
                                     refusal);
}

}  // namespace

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
  platform::HeldFolder folder;
  if (!OpenArchiveFolder(pVariable, folder)) return false;
  sArchiveName = WideString(pVariable, kEncodingUtf8);
  sArchiveName += texts::kArchiveFolder;
  sArchiveName += texts::kArchiveSubFolder;
  sArchiveName.append(sStem);
  sArchiveName += stamp.c_str();
  return true;
}

namespace {

// The archive lies in a shared place: the copy is a new file relative to
// the held folders, never over another (a second shut-down within the same
// second gets the next free name, so no log is lost), never through a link.
void ArchiveOne(const FilePath& log, const WideString& sArchiveName) {
  platform::HeldFolder source, target;
  std::string sSourceName;
  const std::string sArchive = sArchiveName.ToNarrow();
  const char* pVariable = std::getenv(texts::kArchiveVariable);
  if (!pVariable || !OpenTrustedParent(log.ToNarrow(), source, sSourceName) || !OpenArchiveFolder(pVariable, target))
    return;
  const std::string sStem = sArchive.substr(sArchive.rfind('/') + 1);
  for (unsigned n = 0; n < texts::kArchiveNamesTried; ++n) {
    const std::string sName = n == 0 ? sStem : sStem + texts::kArchiveRepeatSeparator + std::to_string(n);
    if (source.CopyFileTo(sSourceName, target, sName, texts::kArchiveFileMode) ||
        platform::GetLastError() != platform::kErrorAlreadyExists) {
      return;
    }
  }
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
