// The shut-down archive of the library's log files (see LibraryLogger.h).
#include <cstdlib>
#include <ctime>

#include "platform/Clock.h"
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

bool ArchiveLogFiles(const FilePath& echoLog, const FilePath& logFile) {
  for (const FilePath* pPath : {&echoLog, &logFile}) {
    WideString sArchiveName;
    if (MakeArchiveName(pPath->ToWideString(), sArchiveName)) {
      CopyFileTo(*pPath, FilePath(sArchiveName), false);
    }
  }
  return true;
}

}  // namespace sysmgmt
