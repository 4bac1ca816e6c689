#include "platform/system/Process.h"

#include "platform/errors/ErrorCodes.h"
#include "platform/system/HeldFolder.h"
#include "platform/errors/LastError.h"
#include "platform/system/ProcessErrors.h"
#include "platform/system/ProcessGuard.h"
#include "platform/system/UniqueFd.h"
#include "platform/system/OwnImage.h"
#include "platform/text/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Variables that would let the parent's environment change what the started
// program loads.
const char* const kStrippedVariables[] = {"LD_PRELOAD=", "LD_LIBRARY_PATH="};
constexpr const char* kLibraryPathVariable = "LD_LIBRARY_PATH=";
constexpr const char* kDescriptorFolder = "/proc/self/fd/";

constexpr const char* kDesktopOpener = "xdg-open";
// xdg-open may run the handler in the foreground on a bare desktop; when it
// has not ended by then, the request counts as accepted.
constexpr std::uint32_t kOpenerVerdictMs = 5000;
constexpr int kOpenerNoSuchFile = 2;  // xdg-open's status for a missing target

constexpr std::chrono::milliseconds kPollStep(5);

// The guard's two signals from this process: its end (the guard's death
// signal) and leave to outlive it. The outlive signal is the lower number,
// so a guard takes it first when both are pending.
int GuardSignal() { return SIGRTMAX; }
int OutliveSignal() { return SIGRTMAX - 1; }

std::uint32_t StartErrorFromErrno(int nErrno) {
  switch (nErrno) {
    case ENOENT:
      return process_error::kFileNotFound;
    case ENOTDIR:
      return process_error::kPathNotFound;
    case EACCES:
    case EPERM:
    case ELOOP:  // a link where the program must be a file of our own
    case EISDIR:
      return process_error::kAccessDenied;
    case ENOMEM:
    case E2BIG:
      return process_error::kNotEnoughMemory;
    case ETXTBSY:
      return process_error::kSharingViolation;
    case ENOEXEC:
    case ELIBBAD:
      return process_error::kBadExeFormat;
    case ENAMETOOLONG:
      return process_error::kFilenameTooLong;
    default: {
      // The system's own reason where it has a number of its own (a disk
      // that fails, too many open files): never a reason left blank.
      const std::uint32_t nError = ErrorFromErrno(nErrno);
      return nError == kErrorInvalidParameter ? process_error::kGenFailure : nError;
    }
  }
}

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> vEnvironment;
  for (char** pp = environ; pp != nullptr && *pp != nullptr; ++pp) {
    bool bStripped = false;
    for (const char* pPrefix : kStrippedVariables) {
      bStripped = bStripped || std::strncmp(*pp, pPrefix, std::strlen(pPrefix)) == 0;
    }
    if (!bStripped) {
      vEnvironment.emplace_back(*pp);
    }
  }
  return vEnvironment;
}

std::vector<char*> PointerArray(std::vector<std::string>& vTexts) {
  std::vector<char*> vPointers;
  for (std::string& s : vTexts) {
    vPointers.push_back(&s[0]);
  }
  vPointers.push_back(nullptr);
  return vPointers;
}

std::uint32_t ExitCodeFromStatus(int nStatus) {
  if (WIFSIGNALED(nStatus)) {
    return kSignalExitBase + static_cast<std::uint32_t>(WTERMSIG(nStatus));
  }
  return static_cast<std::uint32_t>(WEXITSTATUS(nStatus));
}

int OpenPidDescriptor(int nPid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, nPid, 0));
#else
  (void)nPid;
  errno = ENOSYS;
  return -1;
#endif
}

std::string FindOnPath(const char* pName) {
  const char* pPath = std::getenv("PATH");
  std::string sPath = pPath != nullptr ? pPath : "";
  std::size_t nStart = 0;
  while (nStart <= sPath.size()) {
    std::size_t nEnd = sPath.find(':', nStart);
    if (nEnd == std::string::npos) {
      nEnd = sPath.size();
    }
    const std::string sFolder = sPath.substr(nStart, nEnd - nStart);
    if (!sFolder.empty()) {
      const std::string sCandidate = sFolder + "/" + pName;
      struct stat st {};
      if (stat(sCandidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(sCandidate.c_str(), X_OK) == 0) {
        return sCandidate;
      }
    }
    nStart = nEnd + 1;
  }
  return std::string();
}

}  // namespace

Process::Process() : m_nId(0), m_bEnded(false), m_nExitCode(0) {}

Process::~Process() {
  // Reap a program that has already ended; a running one is left alone.
  if (m_nId > 0 && !m_bEnded) {
    CollectIfEnded(false);
  }
}

Process::Process(Process&& other) noexcept
    : m_nId(other.m_nId), m_bEnded(other.m_bEnded), m_nExitCode(other.m_nExitCode) {
  other.m_nId = 0;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    m_nId = other.m_nId;
    m_bEnded = other.m_bEnded;
    m_nExitCode = other.m_nExitCode;
    other.m_nId = 0;
  }
  return *this;
}

void Process::SetStandardErrorFile(const HeldFolder& folder, const std::wstring& sName) {
  m_nErrorFolder = folder.Descriptor();
  m_sErrorFile = sName;
}

void Process::SetProgramFolder(const HeldFolder& folder) { m_nProgramFolder = folder.Descriptor(); }

void Process::SetStartFolder(const HeldFolder& folder) { m_nStartFolder = folder.Descriptor(); }

void Process::SetKnownPaths(const std::wstring& sProgramPath, const std::wstring& sFolderPath) {
  m_sKnownProgram = WideToUtf8(sProgramPath);
  m_sKnownFolder = WideToUtf8(sFolderPath);
}

void Process::SetLibraryFolder(const HeldFolder& folder) {
  m_nLibraryFolder = folder.Descriptor();
  InheritFolder(folder);
}

void Process::InheritFolder(const HeldFolder& folder) {
  if (folder.Descriptor() >= 0) m_vInherited.push_back(folder.Descriptor());
}

void Process::SetVariable(const std::wstring& sName, const std::wstring& sValue) {
  m_vVariables.emplace_back(WideToUtf8(sName) + "=" + WideToUtf8(sValue), true);
}

void Process::UnsetVariable(const std::wstring& sName) { m_vVariables.emplace_back(WideToUtf8(sName) + "=", false); }

void Process::InheritOwnImage() {
  if (OwnImageDescriptor() >= 0) m_vInherited.push_back(OwnImageDescriptor());
}

namespace {

using process_guard::ChildPlan;

// A start's failure for the errno of the call that failed, or the child's.
bool FailStart(int nErrno) { return FailWith(StartErrorFromErrno(nErrno)); }

// Opens the program inside its held folder: a regular file reached without
// a link at its end. Tells whether it starts with "#!". Empty, errno set,
// when there is no such file.
UniqueFd OpenHeldProgram(int nFolder, const std::string& sName, bool& bScript) {
  UniqueFd program = HeldFolder::OpenBeneath(nFolder, sName, O_RDONLY);
  if (!program) return program;
  struct stat st {};
  if (fstat(program.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    program.Reset();
    errno = EACCES;
    return program;
  }
  char magic[2] = {0, 0};
  bScript = pread(program.Get(), magic, sizeof(magic), 0) == 2 && magic[0] == '#' && magic[1] == '!';
  return program;
}

// The argument vector as the program receives it: the path alone when none
// is given.
std::vector<std::string> ArgumentTexts(const std::vector<std::wstring>& vArguments, const std::string& sPath) {
  std::vector<std::string> vArgs;
  for (const std::wstring& sArg : vArguments) {
    vArgs.push_back(WideToUtf8(sArg));
  }
  if (vArgs.empty()) {
    vArgs.push_back(sPath);
  }
  return vArgs;
}

// Forks the child with every signal blocked, so that no handler of ours
// runs in it before it has reset them. The child never comes back here: it
// execs or _exits, so no owner of this process's descriptors is destroyed
// in it. -1, errno set, when the fork fails.
pid_t ForkChild(const ChildPlan& plan) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t nPid = fork();
  if (nPid == 0) {
    process_guard::RunChild(plan);
  }
  const int nError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = nError;
  return nPid;
}

// Waits for the child's word on its start: the pipe closes at its exec, or
// brings the errno of what failed, after which the child is collected.
bool AwaitStart(pid_t nPid, const UniqueFd& report) {
  int nChildError = 0;
  ssize_t nRead;
  do {
    nRead = read(report.Get(), &nChildError, sizeof(nChildError));
  } while (nRead < 0 && errno == EINTR);
  if (nRead != static_cast<ssize_t>(sizeof(nChildError))) return true;
  int nStatus = 0;
  while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
  }
  return FailStart(nChildError);
}

}  // namespace

std::vector<std::string> Process::ChildEnvironmentWithSettings() const {
  std::vector<std::string> vEnvironment = ChildEnvironment();
  for (const auto& variable : m_vVariables) {
    const std::string sPrefix = variable.first.substr(0, variable.first.find('=') + 1);
    vEnvironment.erase(
        std::remove_if(vEnvironment.begin(), vEnvironment.end(),
                       [&sPrefix](const std::string& s) { return s.compare(0, sPrefix.size(), sPrefix) == 0; }),
        vEnvironment.end());
    if (variable.second) {
      vEnvironment.push_back(variable.first);
    }
  }
  if (m_nLibraryFolder >= 0) {
    vEnvironment.push_back(std::string(kLibraryPathVariable) + kDescriptorFolder + std::to_string(m_nLibraryFolder));
  }
  return vEnvironment;
}

bool Process::OpenErrorFile(UniqueFd& file) const {
  const std::string sErrorFile =
      m_nErrorFolder >= 0 ? HeldFolder::RelativeName(m_sErrorFile) : WideToUtf8(m_sErrorFile);
  if (sErrorFile.empty()) return true;
  const int nFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  file.Reset(m_nErrorFolder >= 0 ? openat(m_nErrorFolder, sErrorFile.c_str(), nFlags, 0600)
                                 : open(sErrorFile.c_str(), nFlags, 0600));
  return file.IsValid();
}

bool Process::Start(const std::wstring& sProgram, const std::vector<std::wstring>& vArguments,
                    const std::wstring& sFolder) {
  if (sProgram.empty() || m_nId > 0) {
    return FailWith(process_error::kInvalidParameter);
  }
  const std::string sPath = WideToUtf8(sProgram);
  const std::string sNarrowFolder = WideToUtf8(sFolder);
  struct stat st {};
  if (m_nStartFolder < 0 && !sNarrowFolder.empty() && (stat(sNarrowFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    return FailWith(process_error::kDirectory);
  }
  std::vector<std::string> vArgs = ArgumentTexts(vArguments, sPath);
  std::vector<std::string> vEnvironment = ChildEnvironmentWithSettings();
  std::vector<char*> vArgv = PointerArray(vArgs);
  std::vector<char*> vEnvp = PointerArray(vEnvironment);

  ChildPlan plan;
  plan.nParent = static_cast<int>(getpid());
  plan.nGuardSignal = GuardSignal();
  plan.nOutliveSignal = OutliveSignal();
  plan.bGuarded = m_bGuarded;
  plan.pPath = sPath.c_str();
  plan.pArgv = vArgv.data();
  plan.pEnvp = vEnvp.data();
  plan.pInherited = &m_vInherited;
  plan.nStartFolder = m_nStartFolder;
  plan.pStartFolder = sNarrowFolder.empty() ? nullptr : sNarrowFolder.c_str();
  if (!m_sKnownProgram.empty() && !m_sKnownFolder.empty()) {
    plan.pKnownProgram = m_sKnownProgram.c_str();
    plan.pKnownFolder = m_sKnownFolder.c_str();
  }
  // What the child is handed is closed here once it has forked.
  UniqueFd program;
  const std::string sHeldName = m_nProgramFolder >= 0 ? HeldFolder::RelativeName(sProgram) : std::string();
  if (m_nProgramFolder >= 0) {
    program = OpenHeldProgram(m_nProgramFolder, sHeldName, plan.bScript);
    if (!program) return FailStart(errno);
    plan.nProgram = program.Get();
    if (m_nStartFolder == m_nProgramFolder && !sHeldName.empty() && sHeldName[0] != '/') {
      plan.pHeldName = sHeldName.c_str();
    }
  }
  UniqueFd errorFile;
  if (!OpenErrorFile(errorFile)) return FailStart(errno);
  plan.nErrorFile = errorFile.Get();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return FailStart(errno);
  const UniqueFd reportRead(report[0]);
  UniqueFd reportWrite(report[1]);
  plan.nReport = reportWrite.Get();
  const pid_t nPid = ForkChild(plan);
  const int nForkError = errno;
  reportWrite.Reset();
  program.Reset();
  errorFile.Reset();
  if (nPid < 0) return FailStart(nForkError);
  // Also from here, so that a group signal sent as soon as Start returns
  // reaches the child even before it ran setpgid itself.
  setpgid(nPid, nPid);
  if (!AwaitStart(nPid, reportRead)) return false;
  m_nId = nPid;
  m_bEnded = false;
  m_nExitCode = 0;
  return true;
}

bool Process::IsStarted() const { return m_nId > 0; }

int Process::GetId() const { return m_nId; }

// True once the program has ended (its exit code is then kept).
bool Process::CollectIfEnded(bool bBlock) {
  if (m_bEnded) {
    return true;
  }
  int nStatus = 0;
  pid_t nResult;
  do {
    nResult = waitpid(m_nId, &nStatus, bBlock ? 0 : WNOHANG);
  } while (nResult < 0 && errno == EINTR);
  if (nResult == m_nId) {
    m_bEnded = true;
    m_nExitCode = ExitCodeFromStatus(nStatus);
  } else if (nResult < 0) {
    SetLastErrorFromErrno();
  }
  return m_bEnded;
}

WaitResult Process::Wait(std::uint32_t nMilliseconds) {
  if (m_nId <= 0) {
    SetLastError(kErrorInvalidHandle);
    return WaitResult::Failed;
  }
  if (nMilliseconds == kWaitInfinite) {
    return CollectIfEnded(true) ? WaitResult::Exited : WaitResult::Failed;
  }
  return WaitWithTimeout(nMilliseconds);
}

WaitResult Process::WaitWithTimeout(std::uint32_t nMilliseconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nMilliseconds);
  const UniqueFd pidFd(m_bEnded ? -1 : OpenPidDescriptor(m_nId));
  while (!CollectIfEnded(false)) {
    const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (nLeft <= 0) {
      break;
    }
    if (pidFd) {
      // The descriptor turns readable when the program ends.
      pollfd entry{pidFd.Get(), POLLIN, 0};
      const int nStep = static_cast<int>(std::min<long long>(nLeft, 1000 * 1000));
      if (poll(&entry, 1, nStep) < 0 && errno != EINTR) {
        SetLastErrorFromErrno();
        return WaitResult::Failed;
      }
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(kPollStep, std::chrono::milliseconds(nLeft)));
    }
  }
  return m_bEnded ? WaitResult::Exited : WaitResult::TimedOut;
}

bool Process::GetExitCode(std::uint32_t& nExitCode) {
  if (m_nId <= 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  nExitCode = CollectIfEnded(false) ? m_nExitCode : process_error::kStillActive;
  return true;
}

bool Process::OutliveStarter() {
  if (m_nId <= 0 || !m_bGuarded || CollectIfEnded(false)) {
    return false;
  }
  return kill(m_nId, OutliveSignal()) == 0;
}

bool Process::Terminate() {
  if (m_nId <= 0) {
    return false;
  }
  if (!CollectIfEnded(false)) {
    // The whole group: a program that overran its time-out may be
    // waiting on a child of its own.
    if (killpg(m_nId, SIGKILL) != 0) {
      kill(m_nId, SIGKILL);
    }
    CollectIfEnded(true);
  }
  return true;
}

std::wstring InheritedPath(const HeldFolder& folder) {
  return folder.Descriptor() < 0 ? std::wstring() : Utf8ToWide(kDescriptorFolder + std::to_string(folder.Descriptor()));
}

bool SignalProcessGroup(int nId, int nSignal) { return nId > 0 && killpg(nId, nSignal) == 0; }

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

std::uint64_t OpenFileLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool OpenWithDesktop(const std::wstring& sTarget) {
  const std::string sOpener = FindOnPath(kDesktopOpener);
  if (sOpener.empty()) {
    return FailWith(process_error::kNoAssociation);
  }
  Process opener;
  opener.LeaveChildrenRunning();
  if (!opener.Start(Utf8ToWide(sOpener), {Utf8ToWide(kDesktopOpener), sTarget}, L"")) {
    return false;
  }
  if (opener.Wait(kOpenerVerdictMs) != WaitResult::Exited) {
    return true;
  }
  std::uint32_t nExit = 0;
  opener.GetExitCode(nExit);
  if (nExit == 0) {
    return true;
  }
  return FailWith(nExit == kOpenerNoSuchFile ? process_error::kFileNotFound : process_error::kNoAssociation);
}

}  // namespace platform
