#include "sysmgmt/LibraryLogger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/system/PrivateFiles.h"
#include "platform/text/TextCodec.h"
#include "platform/text/OutsideText.h"
#include "sysmgmt/DateTime.h"
#include "sysmgmt/LibraryFolders.h"
#include "sysmgmt/LibraryTexts.h"

namespace sysmgmt {

namespace {

struct LoggerState {
  FILE* pLogFile = nullptr;
  FILE* pEcho = nullptr;
  LoggerSettings settings;  // the active configuration
};

LoggerState& State() {
  static LoggerState* pState = new LoggerState();  // lives until the process ends
  return *pState;
}

class LockScope {
 public:
  LockScope() { LibraryLogger::GetLock().Lock(); }
  ~LockScope() { LibraryLogger::GetLock().Unlock(); }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;
};

// Opens a log stream under the lock unless it is open: an existing file is
// kept and appended to.
bool OpenStream(FILE*& pStream, const FilePath& path, bool bWanted) {
  LockScope lock;
  if (pStream || !bWanted) return true;
  std::string sPath = path.ToNarrow();
  // Never through a link, and only in a folder nobody else may change: a
  // planted link or file would redirect the library's writes. An existing
  // file is appended to.
  platform::HeldFolder folder;
  std::string sName;
  if (OpenTrustedParent(sPath, folder, sName)) {
    pStream = platform::OpenLogStreamAt(folder, platform::Utf8ToWide(sName), kLibraryFileMode, true);
  }
  if (pStream) return true;
  std::fprintf(stderr, texts::kOpenErrorFormat, texts::kOpenErrorSource, sPath.c_str());
  return false;
}

const char* LevelName(int nLevel) {
  if (nLevel < 0 || nLevel >= texts::kLevelNameCount) return texts::kUnknownLevelName;
  return texts::kLevelNames[nLevel];
}

bool IsEchoed(int nEchoLevel, int nLevel) {
  if (nEchoLevel == 0 || nEchoLevel < nLevel) return false;
  return (nEchoLevel == kLogLevelEchoOnly) == (nLevel == kLogLevelEchoOnly);
}

// The message may carry outside texts (paths, names the platform gave):
// its control characters are escaped, so it stays one line of its own.
void PrintMessage(FILE* pStream, const char* pFormat, va_list args) {
  va_list size;
  va_copy(size, args);
  int nLength = std::vsnprintf(nullptr, 0, pFormat, size);
  va_end(size);
  std::string sMessage(nLength > 0 ? static_cast<std::size_t>(nLength) : 0, '\0');
  if (nLength > 0) std::vsnprintf(&sMessage[0], sMessage.size() + 1, pFormat, args);
  if (!sMessage.empty() && sMessage.back() == '\n') sMessage.pop_back();
  std::fputs(platform::EscapeOutsideText(sMessage).c_str(), pStream);
  std::fputs("\n", pStream);
}

}  // namespace

void LibraryLogger::Reset() {
  LockScope lock;
  Close();
  State() = LoggerState();
}

CriticalSectionLock& LibraryLogger::GetLock() {
  // Never destroyed: objects destroyed at exit still log through it.
  static CriticalSectionLock* pLock = new CriticalSectionLock();
  return *pLock;
}

bool LibraryLogger::Configure(const LoggerSettings& settings) {
  LoggerState& state = State();
  bool bLogOpened = OpenStream(state.pLogFile, settings.GetLogFilePath(), true);
  bool bEchoOpened = OpenStream(state.pEcho, settings.GetEchoPath(), settings.GetEchoLevel() != 0);
  LockScope lock;
  state.settings = settings;
  return bLogOpened && bEchoOpened;
}

void LibraryLogger::Write(const WideString& sFunction, const WideString& sSourceFile, int nLine, int nStatus,
                          int nLevel, const char* pFormat, ...) {
  LockScope lock;
  LoggerState& state = State();
  if (!state.pLogFile || !state.pEcho || !pFormat) return;
  std::string sName = state.settings.GetName().ToNarrow();
  WideString sDate, sTime;
  DateTime now = DateTime::Now();
  now.FormatDate(sDate, true);
  now.FormatTime(sTime);
  std::string sDateNarrow = sDate.ToNarrow(), sTimeNarrow = sTime.ToNarrow();
  std::string sFunctionNarrow = sFunction.ToNarrow(), sFileNarrow = sSourceFile.ToNarrow();

  std::fprintf(state.pLogFile, SYSMGMT_LOG_HEADER_FORMAT, sName.c_str(), LevelName(nLevel), sDateNarrow.c_str(),
               sTimeNarrow.c_str(), sFunctionNarrow.c_str(), sFileNarrow.c_str(), nLine, nStatus);
  va_list args;
  va_start(args, pFormat);
  va_list echoArgs;
  va_copy(echoArgs, args);
  PrintMessage(state.pLogFile, pFormat, args);
  va_end(args);

  if (IsEchoed(state.settings.GetEchoLevel(), nLevel)) {
    if (nLevel == kLogLevelEchoOnly && state.pEcho != stderr) {
      std::fclose(state.pEcho);
      state.pEcho = stderr;
    }
    std::fprintf(state.pEcho, SYSMGMT_ECHO_HEADER_FORMAT, sName.c_str(), LevelName(nLevel), sDateNarrow.c_str(),
                 sTimeNarrow.c_str(), sFunctionNarrow.c_str(), sFileNarrow.c_str(), nLine, nStatus);
    PrintMessage(state.pEcho, pFormat, echoArgs);
  }
  va_end(echoArgs);
}

bool LibraryLogger::Close() {
  LockScope lock;
  LoggerState& state = State();
  if (state.pEcho && state.pEcho != stderr) {
    std::fclose(state.pEcho);
    state.pEcho = nullptr;
  }
  if (state.pLogFile) {
    std::fclose(state.pLogFile);
    state.pLogFile = nullptr;
  }
  return true;
}

}  // namespace sysmgmt
