#include "platform/system/Process.h"

#include "platform/windows/ErrorCodes.h"
#include "platform/system/HeldFolder.h"
#include "platform/windows/LastError.h"
#include "platform/system/ProcessErrors.h"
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
#include <sys/prctl.h>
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
// The child's status when it could not exec; its errno has gone up the pipe.
constexpr int kChildStartFailed = 127;

constexpr const char* kDesktopOpener = "xdg-open";
// xdg-open may run the handler in the foreground on a bare desktop; when it
// has not ended by then, the request counts as accepted.
constexpr std::uint32_t kOpenerVerdictMs = 5000;
constexpr int kOpenerNoSuchFile = 2;  // xdg-open's status for a missing target

constexpr std::chrono::milliseconds kPollStep(5);

std::uint32_t StartErrorFromErrno(int nErrno)
{
    switch (nErrno) {
    case 0: return process_error::kSuccess;
    case ENOENT: return process_error::kFileNotFound;
    case ENOTDIR: return process_error::kPathNotFound;
    case EACCES:
    case EPERM:
    case ELOOP:  // a link where the program must be a file of our own
    case EISDIR: return process_error::kAccessDenied;
    case ENOMEM:
    case E2BIG: return process_error::kNotEnoughMemory;
    case ETXTBSY: return process_error::kSharingViolation;
    case ENOEXEC:
    case ELIBBAD: return process_error::kBadExeFormat;
    case ENAMETOOLONG: return process_error::kFilenameTooLong;
    default: return process_error::kGenFailure;
    }
}

std::vector<std::string> ChildEnvironment()
{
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

std::vector<char*> PointerArray(std::vector<std::string>& vTexts)
{
    std::vector<char*> vPointers;
    for (std::string& s : vTexts) {
        vPointers.push_back(&s[0]);
    }
    vPointers.push_back(nullptr);
    return vPointers;
}

std::uint32_t ExitCodeFromStatus(int nStatus)
{
    if (WIFSIGNALED(nStatus)) {
        return kSignalExitBase + static_cast<std::uint32_t>(WTERMSIG(nStatus));
    }
    return static_cast<std::uint32_t>(WEXITSTATUS(nStatus));
}

int OpenPidDescriptor(int nPid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, nPid, 0));
#else
    (void)nPid;
    errno = ENOSYS;
    return -1;
#endif
}

std::string FindOnPath(const char* pName)
{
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
            if (stat(sCandidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(sCandidate.c_str(), X_OK) == 0) {
                return sCandidate;
            }
        }
        nStart = nEnd + 1;
    }
    return std::string();
}

}  // namespace

Process::Process() : m_nId(0), m_bEnded(false), m_nExitCode(0) {}

Process::~Process()
{
    // Reap a program that has already ended; a running one is left alone.
    if (m_nId > 0 && !m_bEnded) {
        CollectIfEnded(false);
    }
}

Process::Process(Process&& other) noexcept
    : m_nId(other.m_nId), m_bEnded(other.m_bEnded), m_nExitCode(other.m_nExitCode)
{
    other.m_nId = 0;
}

Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        m_nId = other.m_nId;
        m_bEnded = other.m_bEnded;
        m_nExitCode = other.m_nExitCode;
        other.m_nId = 0;
    }
    return *this;
}

void Process::SetStandardErrorFile(const HeldFolder& folder, const std::wstring& sName)
{
    m_nErrorFolder = folder.Descriptor();
    m_sErrorFile = sName;
}

void Process::SetProgramFolder(const HeldFolder& folder) { m_nProgramFolder = folder.Descriptor(); }

void Process::SetStartFolder(const HeldFolder& folder) { m_nStartFolder = folder.Descriptor(); }

void Process::SetKnownPaths(const std::wstring& sProgramPath, const std::wstring& sFolderPath)
{
    m_sKnownProgram = WideToUtf8(sProgramPath);
    m_sKnownFolder = WideToUtf8(sFolderPath);
}

void Process::SetLibraryFolder(const HeldFolder& folder)
{
    m_nLibraryFolder = folder.Descriptor();
    InheritFolder(folder);
}

void Process::InheritFolder(const HeldFolder& folder)
{
    if (folder.Descriptor() >= 0) m_vInherited.push_back(folder.Descriptor());
}

void Process::SetVariable(const std::wstring& sName, const std::wstring& sValue)
{
    m_vVariables.emplace_back(WideToUtf8(sName) + "=" + WideToUtf8(sValue), true);
}

void Process::UnsetVariable(const std::wstring& sName) { m_vVariables.emplace_back(WideToUtf8(sName) + "=", false); }

void Process::InheritOwnImage()
{
    if (OwnImageDescriptor() >= 0) m_vInherited.push_back(OwnImageDescriptor());
}

namespace {

// Everything the child needs, made before the fork: between fork and exec
// only async-signal-safe calls run, since other threads may hold locks.
struct ChildPlan {
    int nParent = 0;
    int nGuardSignal = 0;    // tells the guard that this process has ended
    int nOutliveSignal = 0;  // from this process: the program may outlive it
    bool bGuarded = true;    // false: the program is the direct child
    int nReport = -1;        // the pipe's write end; close-on-exec
    int nErrorFile = -1;     // becomes standard error
    int nProgram = -1;       // the program's descriptor, or -1: started by path
    bool bScript = false;    // its interpreter must be able to open it
    int nStartFolder = -1;
    const char* pStartFolder = nullptr;
    const char* pPath = nullptr;
    // The paths the held program and start folder have, or null.
    const char* pKnownProgram = nullptr;
    const char* pKnownFolder = nullptr;
    // The program's name in the held start folder, or null.
    const char* pHeldName = nullptr;
    char* const* pArgv = nullptr;
    char* const* pEnvp = nullptr;
    const std::vector<int>* pInherited = nullptr;
};

[[noreturn]] void ChildFail(const ChildPlan& plan)
{
    const int nError = errno;
    ssize_t nIgnored = write(plan.nReport, &nError, sizeof(nError));
    (void)nIgnored;
    _exit(kChildStartFailed);
}

bool SameFile(const char* pPath, int nFd)
{
    struct stat byPath {};
    struct stat held {};
    return stat(pPath, &byPath) == 0 && fstat(nFd, &held) == 0 && byPath.st_dev == held.st_dev &&
           byPath.st_ino == held.st_ino;
}

// Whether the known paths still lead to what is held. Only root and the
// running user can rename anything on the way to the program's own folders
// (see docs/design.md, "Trusted folders"), so a path that passes names the
// held file when the exec follows it a moment later.
bool KnownPathsNameHeld(const ChildPlan& plan)
{
    return plan.pKnownProgram != nullptr && plan.pKnownFolder != nullptr && plan.nStartFolder >= 0 &&
           SameFile(plan.pKnownFolder, plan.nStartFolder) && SameFile(plan.pKnownProgram, plan.nProgram);
}

// The descriptors from nFirst on are closed at the exec. A kernel without
// the flag has each marked in turn, up to the descriptor limit.
void MarkCloseOnExecFrom(int nFirst)
{
    if (close_range(static_cast<unsigned>(nFirst), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    struct rlimit limit {};
    const rlim_t nLast = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                             ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
                             : 1024;
    for (rlim_t nFd = static_cast<rlim_t>(nFirst); nFd < nLast; ++nFd) {
        fcntl(static_cast<int>(nFd), F_SETFD, FD_CLOEXEC);
    }
}

// In the program's own process, between the guard's fork and the exec.
[[noreturn]] void RunProgram(const ChildPlan& plan, int nGuard)
{
    // Ends with its guard however the guard ends; a guard that ended first
    // would never deliver the signal.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != nGuard) {
        _exit(kChildStartFailed);
    }
    struct sigaction reset {};
    reset.sa_handler = SIG_DFL;
    sigaction(plan.nGuardSignal, &reset, nullptr);
    if (plan.nErrorFile >= 0) {
        if (plan.nErrorFile == STDERR_FILENO ? fcntl(STDERR_FILENO, F_SETFD, 0) != 0
                                             : dup2(plan.nErrorFile, STDERR_FILENO) < 0) {
            ChildFail(plan);
        }
    }
    if (plan.nStartFolder >= 0 ? fchdir(plan.nStartFolder) != 0
                               : (plan.pStartFolder != nullptr && chdir(plan.pStartFolder) != 0)) {
        ChildFail(plan);
    }
    // Of what this process holds, and what its own starter left open
    // without close-on-exec (a shell's descriptor, a service's socket),
    // only what the program is handed reaches it.
    MarkCloseOnExecFrom(STDERR_FILENO + 1);
    for (int nFd : *plan.pInherited) {
        if (fcntl(nFd, F_SETFD, 0) != 0) ChildFail(plan);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (plan.nProgram >= 0) {
        // By its full path when that is asked for and still names it, else
        // by its name in the start folder, which is the held folder itself
        // (no rename on the way can lead either elsewhere, nor the
        // interpreter that opens a script again by that name): a script then
        // finds the files beside it through $0.
        if (KnownPathsNameHeld(plan)) execve(plan.pKnownProgram, plan.pArgv, plan.pEnvp);
        if (plan.pHeldName != nullptr && SameFile(plan.pHeldName, plan.nProgram)) {
            execve(plan.pHeldName, plan.pArgv, plan.pEnvp);
        }
        // The kernel hands a script to its interpreter as /dev/fd/N, which
        // needs the descriptor open in the new program.
        if (plan.bScript && fcntl(plan.nProgram, F_SETFD, 0) != 0) ChildFail(plan);
        fexecve(plan.nProgram, plan.pArgv, plan.pEnvp);
    } else {
        execve(plan.pPath, plan.pArgv, plan.pEnvp);
    }
    ChildFail(plan);
}

// The guard never execs, so close-on-exec never fires in it: the run's
// lock, its log and the start pipe would stay open for as long as the
// program runs, and outlive the run with it. The program has its own
// copies of what it inherits; the guard needs none.
void CloseAllButStandardStreams()
{
    if (close_range(STDERR_FILENO + 1, ~0U, 0) == 0) return;
    struct rlimit limit {};
    const rlim_t nLast = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                             ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
                             : 1024;
    for (rlim_t nFd = STDERR_FILENO + 1; nFd < nLast; ++nFd) close(static_cast<int>(nFd));
}

// The guard: the leader of the program's process group and the program's
// parent. The death signal reaches only a direct child, and a program's own
// children outlive it; so the guard is told when this process ends (even by
// kill -9) and ends the whole group then, unless this process has let the
// program outlive it (the outlive signal, taken only from this process).
// Otherwise it waits for the program and ends as the program ended, so its
// status is the program's.
[[noreturn]] void RunChild(const ChildPlan& plan)
{
    // Handlers of this program make no sense in the new one; a pending
    // signal must not run one of them here either.
    struct sigaction action {};
    for (int nSignal = 1; nSignal < NSIG; ++nSignal) {
        if (sigaction(nSignal, nullptr, &action) != 0) continue;
        if (action.sa_handler != SIG_DFL && (action.sa_handler != SIG_IGN || nSignal == SIGPIPE)) {
            struct sigaction reset {};
            reset.sa_handler = SIG_DFL;
            sigaction(nSignal, &reset, nullptr);
        }
    }
    setpgid(0, 0);
    if (!plan.bGuarded) {
        RunProgram(plan, plan.nParent);
    }
    // Every signal stays blocked here (Start blocked them before the fork):
    // the guard takes the two it acts on with sigwaitinfo, so no handler
    // ever runs in this copy of a threaded process.
    if (prctl(PR_SET_PDEATHSIG, plan.nGuardSignal) != 0 || getppid() != plan.nParent) {
        _exit(kChildStartFailed);
    }
    const int nGuard = static_cast<int>(getpid());
    const pid_t nProgram = fork();
    if (nProgram == 0) {
        RunProgram(plan, nGuard);
    }
    if (nProgram < 0) ChildFail(plan);
    // An ignored SIGCHLD is never sent, and the guard waits for it; the
    // program has kept the starter's disposition.
    struct sigaction childDefault {};
    childDefault.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &childDefault, nullptr);
    CloseAllButStandardStreams();
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, plan.nGuardSignal);
    sigaddset(&waited, plan.nOutliveSignal);
    sigaddset(&waited, SIGCHLD);
    int nStatus = 0;
    for (;;) {
        const pid_t nDone = waitpid(nProgram, &nStatus, WNOHANG);
        if (nDone == nProgram) break;
        if (nDone < 0 && errno != EINTR) _exit(kChildStartFailed);
        // A program that ends after the look above leaves SIGCHLD pending.
        if (nDone != 0) continue;
        siginfo_t info {};
        const int nSignal = sigwaitinfo(&waited, &info);
        if (nSignal == plan.nGuardSignal) {
            killpg(0, SIGKILL);
        } else if (nSignal == plan.nOutliveSignal && info.si_pid == plan.nParent) {
            // Sent before the starter ended, the outlive signal (the lower
            // number) is taken before a death signal that follows it, which
            // then stays pending and unheard.
            prctl(PR_SET_PDEATHSIG, 0);
            sigdelset(&waited, plan.nGuardSignal);
            sigdelset(&waited, plan.nOutliveSignal);
        }
    }
    if (!WIFSIGNALED(nStatus)) _exit(WEXITSTATUS(nStatus));
    // Ended by the same signal, without a core file of the guard's own.
    const int nSignal = WTERMSIG(nStatus);
    const struct rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction reset {};
    reset.sa_handler = SIG_DFL;
    sigaction(nSignal, &reset, nullptr);
    sigset_t deadly;
    sigemptyset(&deadly);
    sigaddset(&deadly, nSignal);
    sigprocmask(SIG_UNBLOCK, &deadly, nullptr);
    kill(getpid(), nSignal);
    _exit(static_cast<int>(kSignalExitBase) + nSignal);
}

void CloseIfOpen(int nFd)
{
    if (nFd >= 0) close(nFd);
}

// Opens the program inside its held folder: a regular file reached without
// a link at its end. Tells whether it starts with "#!".
int OpenHeldProgram(int nFolder, const std::string& sName, bool& bScript, int& nError)
{
    const int nFd = HeldFolder::OpenBeneath(nFolder, sName, O_RDONLY).Release();
    if (nFd < 0) {
        nError = errno;
        return -1;
    }
    struct stat st {};
    if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        nError = EACCES;
        close(nFd);
        return -1;
    }
    char magic[2] = {0, 0};
    bScript = pread(nFd, magic, sizeof(magic), 0) == 2 && magic[0] == '#' && magic[1] == '!';
    return nFd;
}

}  // namespace

std::uint32_t Process::Start(const std::wstring& sProgram, const std::vector<std::wstring>& vArguments,
                             const std::wstring& sFolder)
{
    if (sProgram.empty() || m_nId > 0) {
        return process_error::kInvalidParameter;
    }
    const std::string sPath = WideToUtf8(sProgram);
    const std::string sNarrowFolder = WideToUtf8(sFolder);
    struct stat st {};
    if (m_nStartFolder < 0 && !sNarrowFolder.empty() &&
        (stat(sNarrowFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        return process_error::kDirectory;
    }
    std::vector<std::string> vArgs;
    for (const std::wstring& sArg : vArguments) {
        vArgs.push_back(WideToUtf8(sArg));
    }
    if (vArgs.empty()) {
        vArgs.push_back(sPath);
    }
    std::vector<std::string> vEnvironment = ChildEnvironment();
    for (const auto& variable : m_vVariables) {
        const std::string sPrefix = variable.first.substr(0, variable.first.find('=') + 1);
        vEnvironment.erase(std::remove_if(vEnvironment.begin(), vEnvironment.end(),
                                          [&sPrefix](const std::string& s) { return s.compare(0, sPrefix.size(), sPrefix) == 0; }),
                           vEnvironment.end());
        if (variable.second) {
            vEnvironment.push_back(variable.first);
        }
    }
    if (m_nLibraryFolder >= 0) {
        vEnvironment.push_back(std::string(kLibraryPathVariable) + kDescriptorFolder +
                               std::to_string(m_nLibraryFolder));
    }
    std::vector<char*> vArgv = PointerArray(vArgs);
    std::vector<char*> vEnvp = PointerArray(vEnvironment);

    ChildPlan plan;
    plan.nParent = static_cast<int>(getpid());
    plan.nGuardSignal = SIGRTMAX;
    plan.nOutliveSignal = SIGRTMAX - 1;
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
    int nError = 0;
    const std::string sHeldName = m_nProgramFolder >= 0 ? HeldFolder::RelativeName(sProgram) : std::string();
    if (m_nProgramFolder >= 0) {
        plan.nProgram = OpenHeldProgram(m_nProgramFolder, sHeldName, plan.bScript, nError);
        if (plan.nProgram < 0) return StartErrorFromErrno(nError);
        if (m_nStartFolder == m_nProgramFolder && !sHeldName.empty() && sHeldName[0] != '/') {
            plan.pHeldName = sHeldName.c_str();
        }
    }
    const std::string sErrorFile = m_nErrorFolder >= 0 ? HeldFolder::RelativeName(m_sErrorFile) : WideToUtf8(m_sErrorFile);
    if (!sErrorFile.empty()) {
        const int nFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        plan.nErrorFile = m_nErrorFolder >= 0 ? openat(m_nErrorFolder, sErrorFile.c_str(), nFlags, 0600)
                                              : open(sErrorFile.c_str(), nFlags, 0600);
        if (plan.nErrorFile < 0) {
            nError = errno;
            CloseIfOpen(plan.nProgram);
            return StartErrorFromErrno(nError);
        }
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        nError = errno;
        CloseIfOpen(plan.nProgram);
        CloseIfOpen(plan.nErrorFile);
        return StartErrorFromErrno(nError);
    }
    plan.nReport = report[1];
    // No handler of ours may run in the child before it has reset them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t nPid = fork();
    if (nPid == 0) {
        RunChild(plan);
    }
    nError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(report[1]);
    CloseIfOpen(plan.nProgram);
    CloseIfOpen(plan.nErrorFile);
    if (nPid < 0) {
        close(report[0]);
        return StartErrorFromErrno(nError);
    }
    // Also from here, so that a group signal sent as soon as Start returns
    // reaches the child even before it ran setpgid itself.
    setpgid(nPid, nPid);
    int nChildError = 0;
    ssize_t nRead;
    do {
        nRead = read(report[0], &nChildError, sizeof(nChildError));
    } while (nRead < 0 && errno == EINTR);
    close(report[0]);
    if (nRead == static_cast<ssize_t>(sizeof(nChildError))) {
        int nStatus = 0;
        while (waitpid(nPid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        return StartErrorFromErrno(nChildError);
    }
    m_nId = nPid;
    m_bEnded = false;
    m_nExitCode = 0;
    return process_error::kSuccess;
}

bool Process::IsStarted() const
{
    return m_nId > 0;
}

int Process::GetId() const
{
    return m_nId;
}

// True once the program has ended (its exit code is then kept).
bool Process::CollectIfEnded(bool bBlock)
{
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

WaitResult Process::Wait(std::uint32_t nMilliseconds)
{
    if (m_nId <= 0) {
        SetLastError(kErrorInvalidHandle);
        return WaitResult::Failed;
    }
    if (nMilliseconds == kWaitInfinite) {
        return CollectIfEnded(true) ? WaitResult::Exited : WaitResult::Failed;
    }
    return WaitWithTimeout(nMilliseconds);
}

WaitResult Process::WaitWithTimeout(std::uint32_t nMilliseconds)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nMilliseconds);
    const int nPidFd = m_bEnded ? -1 : OpenPidDescriptor(m_nId);
    while (!CollectIfEnded(false)) {
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (nLeft <= 0) {
            break;
        }
        if (nPidFd >= 0) {
            // The descriptor turns readable when the program ends.
            pollfd entry{nPidFd, POLLIN, 0};
            const int nStep = static_cast<int>(std::min<long long>(nLeft, 1000 * 1000));
            if (poll(&entry, 1, nStep) < 0 && errno != EINTR) {
                SetLastErrorFromErrno();
                close(nPidFd);
                return WaitResult::Failed;
            }
        } else {
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
                kPollStep, std::chrono::milliseconds(nLeft)));
        }
    }
    if (nPidFd >= 0) {
        close(nPidFd);
    }
    return m_bEnded ? WaitResult::Exited : WaitResult::TimedOut;
}

bool Process::GetExitCode(std::uint32_t& nExitCode)
{
    if (m_nId <= 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    nExitCode = CollectIfEnded(false) ? m_nExitCode : process_error::kStillActive;
    return true;
}

bool Process::OutliveStarter()
{
    if (m_nId <= 0 || !m_bGuarded || CollectIfEnded(false)) {
        return false;
    }
    return kill(m_nId, SIGRTMAX - 1) == 0;
}

bool Process::Terminate()
{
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

std::wstring InheritedPath(const HeldFolder& folder)
{
    return folder.Descriptor() < 0 ? std::wstring()
                                   : Utf8ToWide(kDescriptorFolder + std::to_string(folder.Descriptor()));
}

bool SignalProcessGroup(int nId, int nSignal)
{
    return nId > 0 && killpg(nId, nSignal) == 0;
}

std::uint32_t CurrentThreadId()
{
    return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

std::uint32_t OpenWithDesktop(const std::wstring& sTarget)
{
    const std::string sOpener = FindOnPath(kDesktopOpener);
    if (sOpener.empty()) {
        return process_error::kNoAssociation;
    }
    Process opener;
    opener.LeaveChildrenRunning();
    const std::uint32_t nStart = opener.Start(Utf8ToWide(sOpener), {Utf8ToWide(kDesktopOpener), sTarget}, L"");
    if (nStart != process_error::kSuccess) {
        return nStart;
    }
    if (opener.Wait(kOpenerVerdictMs) != WaitResult::Exited) {
        return process_error::kSuccess;
    }
    std::uint32_t nExit = 0;
    opener.GetExitCode(nExit);
    if (nExit == 0) {
        return process_error::kSuccess;
    }
    return nExit == kOpenerNoSuchFile ? process_error::kFileNotFound : process_error::kNoAssociation;
}

}  // namespace platform
