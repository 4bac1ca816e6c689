/*
 * Starts and watches child programs through posix_spawn, behind a Windows-style process interface.
 * SplitCommandLine cuts a Windows command line into arguments by its quote and backslash rules.
 * Process::Start spawns the program in its own process group, with a reduced environment and an
 * optional working folder and stderr file, and keeps the pid. CollectIfEnded is the one place that
 * reaps with waitpid and caches the exit code; Wait, GetExitCode, Terminate and the destructor all
 * go through it. OpenWithDesktop runs xdg-open through a Process and turns its outcome into a
 * status.
 */
#include "platform/Process.h"

#include "platform/ErrorCodes.h"
#include "platform/LastError.h"
#include "platform/ProcessErrors.h"
#include "platform/TextCodec.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

constexpr const char* kDesktopOpener = "xdg-open";
// xdg-open may run the handler in the foreground on a bare desktop; when it
// has not ended by then, the request counts as accepted.
constexpr std::uint32_t kOpenerVerdictMs = 5000;
constexpr int kOpenerNoSuchFile = 2;  // xdg-open's status for a missing target

// The sleep between checks when no pid descriptor could be opened.
constexpr std::chrono::milliseconds kPollStep(5);

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// The program name: to the next quote when it starts with one, else to the
// first blank. Returns the position after it.
std::size_t SplitProgramName(const std::wstring& sText, std::size_t nPos, std::wstring& sName)
{
    // An opening quote without a closing one takes the rest of the line as the name. When there is
    // a closing quote, the returned position is past it. Backslashes in the name are not special,
    // so "\"C:\\a b\\x.exe\" -v" gives the name C:\a b\x.exe.
    if (sText[nPos] == L'"') {
        const std::size_t nClose = sText.find(L'"', nPos + 1);
        const std::size_t nEnd = (nClose == std::wstring::npos) ? sText.size() : nClose;
        sName = sText.substr(nPos + 1, nEnd - nPos - 1);
        return (nClose == std::wstring::npos) ? nEnd : nEnd + 1;
    }
    std::size_t nEnd = nPos;
    while (nEnd < sText.size() && !IsBlank(sText[nEnd])) {
        ++nEnd;
    }
    sName = sText.substr(nPos, nEnd - nPos);
    return nEnd;
}

// One argument after the program name, by the backslash and quote rules.
std::size_t SplitArgument(const std::wstring& sText, std::size_t nPos, std::wstring& sArg)
{
    bool bQuoted = false;
    // Inside quotes blanks are kept. Backslashes are literal unless a quote follows: 2n of them
    // and a quote give n backslashes and toggle quoting, while 2n+1 give n backslashes and a
    // literal quote, so a\\\"b yields a\"b.
    while (nPos < sText.size() && (bQuoted || !IsBlank(sText[nPos]))) {
        const wchar_t c = sText[nPos];
        if (c == L'\\') {
            std::size_t nCount = 0;
            while (nPos < sText.size() && sText[nPos] == L'\\') {
                ++nCount;
                ++nPos;
            }
            if (nPos < sText.size() && sText[nPos] == L'"') {
                sArg.append(nCount / 2, L'\\');
                if (nCount % 2 == 1) {
                    sArg += L'"';
                    ++nPos;
                }
            } else {
                sArg.append(nCount, L'\\');
            }
        } else if (c == L'"') {
            // Inside quotes a doubled quote yields one literal quote and quoting goes on, so
            // "a""b" gives a"b.
            if (bQuoted && nPos + 1 < sText.size() && sText[nPos + 1] == L'"') {
                sArg += L'"';
                nPos += 2;
            } else {
                bQuoted = !bQuoted;
                ++nPos;
            }
        } else {
            sArg += c;
            ++nPos;
        }
    }
    return nPos;
}

std::size_t SkipBlanks(const std::wstring& sText, std::size_t nPos)
{
    while (nPos < sText.size() && IsBlank(sText[nPos])) {
        ++nPos;
    }
    return nPos;
}

// posix_spawn returns its error number instead of setting errno, so Start passes that result here;
// numbers not listed become kGenFailure.
std::uint32_t StartErrorFromErrno(int nErrno)
{
    switch (nErrno) {
    case 0: return process_error::kSuccess;
    case ENOENT: return process_error::kFileNotFound;
    case ENOTDIR: return process_error::kPathNotFound;
    case EACCES:
    case EPERM:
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
    // Each kept entry is copied into a string of its own, so the pointer array built from these
    // strings stays valid through the spawn.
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

// The pointers point into the strings of vTexts, so vTexts must outlive the array and must not
// change size. The trailing null ends argv or envp.
std::vector<char*> PointerArray(std::vector<std::string>& vTexts)
{
    std::vector<char*> vPointers;
    for (std::string& s : vTexts) {
        vPointers.push_back(&s[0]);
    }
    vPointers.push_back(nullptr);
    return vPointers;
}

// A program killed by a signal reports kSignalExitBase plus the signal number, so SIGKILL (9)
// gives kSignalExitBase + 9; a normal exit reports its status, 0 to 255.
std::uint32_t ExitCodeFromStatus(int nStatus)
{
    if (WIFSIGNALED(nStatus)) {
        return kSignalExitBase + static_cast<std::uint32_t>(WTERMSIG(nStatus));
    }
    return static_cast<std::uint32_t>(WEXITSTATUS(nStatus));
}

// A pidfd lets WaitWithTimeout sleep in poll until the child ends. Where the system call is not
// defined, -1 with ENOSYS makes the caller sleep in steps instead.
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

// Empty PATH entries are skipped rather than read as the current folder. The first regular,
// executable file found wins; an empty result means none was found.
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

std::vector<std::wstring> SplitCommandLine(const std::wstring& sCommandLine)
{
    std::vector<std::wstring> vArguments;
    // An empty line yields no arguments at all, not even an empty program name.
    if (sCommandLine.empty()) {
        return vArguments;
    }
    // The program name starts at the very first character: a line that
    // starts with a blank has an empty program name, as on Windows.
    std::wstring sName;
    std::size_t nPos = SkipBlanks(sCommandLine, SplitProgramName(sCommandLine, 0, sName));
    vArguments.push_back(sName);
    while (nPos < sCommandLine.size()) {
        std::wstring sArg;
        // Blanks after each argument are skipped, so trailing blanks add no empty argument, but an
        // explicit "" in the middle still yields one.
        nPos = SkipBlanks(sCommandLine, SplitArgument(sCommandLine, nPos, sArg));
        vArguments.push_back(sArg);
    }
    return vArguments;
}

Process::Process() : m_nId(0), m_bEnded(false), m_nExitCode(0) {}

Process::~Process()
{
    // Reap a program that has already ended; a running one is left alone.
    if (m_nId > 0 && !m_bEnded) {
        CollectIfEnded(false);
    }
}

// The moved-from object gets id 0, so its destructor and methods treat it as never started and
// only the new owner reaps the child.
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

std::uint32_t Process::Start(const std::wstring& sProgram, const std::vector<std::wstring>& vArguments,
                             const std::wstring& sFolder)
{
    // One Process starts at most one program; Start is refused while an id is held.
    if (sProgram.empty() || m_nId > 0) {
        return process_error::kInvalidParameter;
    }
    const std::string sPath = WideToUtf8(sProgram);
    const std::string sNarrowFolder = WideToUtf8(sFolder);
    struct stat st {};
    // The folder is checked first, so a bad folder gives kDirectory instead of whatever the chdir
    // action would make the spawn report.
    if (!sNarrowFolder.empty() && (stat(sNarrowFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        return process_error::kDirectory;
    }
    std::vector<std::string> vArgs;
    for (const std::wstring& sArg : vArguments) {
        vArgs.push_back(WideToUtf8(sArg));
    }
    // Without given arguments, argv[0] is the program path, so the child always gets a name.
    if (vArgs.empty()) {
        vArgs.push_back(sPath);
    }
    // vArgs and vEnvironment must stay alive until posix_spawn returns, because vArgv and vEnvp
    // point into them.
    std::vector<std::string> vEnvironment = ChildEnvironment();
    std::vector<char*> vArgv = PointerArray(vArgs);
    std::vector<char*> vEnvp = PointerArray(vEnvironment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!sNarrowFolder.empty()) {
        // The change of folder happens in the child before exec, so the runner's own current
        // folder is untouched.
        posix_spawn_file_actions_addchdir_np(&actions, sNarrowFolder.c_str());
    }
    const std::string sErrorFile = WideToUtf8(m_sErrorFile);
    if (!sErrorFile.empty()) {
        // O_EXCL and O_NOFOLLOW accept only a newly created file for the child's stderr; an
        // existing name or a link makes the open action, and with it the spawn, fail.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, sErrorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    // The child starts with an empty signal mask and SIGPIPE at its default action, whatever the
    // runner blocks or ignores. The set is used for the mask while still empty and only then gets
    // SIGPIPE for the defaults.
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // A group of its own, so that a signal to the runner can be passed on
    // to the program and everything it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    // posix_spawn ignores the mask, default and group settings above unless these flags are set.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t nPid = 0;
    const int nResult = posix_spawn(&nPid, sPath.c_str(), &actions, &attributes, vArgv.data(), vEnvp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (nResult != 0) {
        return StartErrorFromErrno(nResult);
    }
    // State is set only on success, so after a failed Start the object is still unstarted and
    // Start can be called again.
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
    // With WNOHANG, waitpid returns 0 while the child runs and m_bEnded stays false. A result
    // equal to m_nId reaps the child, and from then on the cached code is returned without waiting
    // again. EINTR is retried so a signal to the runner does not look like a failure.
    int nStatus = 0;
    pid_t nResult;
    do {
        nResult = waitpid(m_nId, &nStatus, bBlock ? 0 : WNOHANG);
    } while (nResult < 0 && errno == EINTR);
    if (nResult == m_nId) {
        m_bEnded = true;
        m_nExitCode = ExitCodeFromStatus(nStatus);
    } else if (nResult < 0) {
        // Any other failure, such as ECHILD for a pid that is not this process's child, sets the
        // last error and reports the program as still running.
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
    // An infinite wait blocks in waitpid and reports Failed only when waitpid itself fails.
    if (nMilliseconds == kWaitInfinite) {
        return CollectIfEnded(true) ? WaitResult::Exited : WaitResult::Failed;
    }
    return WaitWithTimeout(nMilliseconds);
}

WaitResult Process::WaitWithTimeout(std::uint32_t nMilliseconds)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nMilliseconds);
    // The pidfd is opened once for the whole wait; if it cannot be opened, the loop sleeps
    // kPollStep at a time instead.
    const int nPidFd = m_bEnded ? -1 : OpenPidDescriptor(m_nId);
    // The program is checked again after every poll or sleep, and the time left is measured afresh
    // each turn, so an early wake-up costs nothing.
    while (!CollectIfEnded(false)) {
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (nLeft <= 0) {
            break;
        }
        if (nPidFd >= 0) {
            // The descriptor turns readable when the program ends.
            pollfd entry{nPidFd, POLLIN, 0};
            // The poll timeout is capped at 1,000,000 ms so it fits an int; a longer wait just
            // goes round the loop again.
            const int nStep = static_cast<int>(std::min<long long>(nLeft, 1000 * 1000));
            // An interrupted poll goes round again; any other poll failure ends the wait as Failed
            // after closing the descriptor.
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
    // A running program reports kStillActive in place of a code, and the call still succeeds.
    nExitCode = CollectIfEnded(false) ? m_nExitCode : process_error::kStillActive;
    return true;
}

bool Process::Terminate()
{
    if (m_nId <= 0) {
        return false;
    }
    // SIGKILL cannot be caught, so the blocking reap after it returns. A program that has already
    // ended is not signalled, and true is returned either way.
    if (!CollectIfEnded(false)) {
        kill(m_nId, SIGKILL);
        CollectIfEnded(true);
    }
    return true;
}

// Start made the child lead its own group, so its pid is the group id. A zero or negative id is
// ignored, since killpg with 0 would signal the runner's own group.
void SignalProcessGroup(int nGroupId, int nSignal)
{
    if (nGroupId > 0) {
        killpg(nGroupId, nSignal);
    }
}

std::uint32_t CurrentThreadId()
{
    // The kernel's thread id from gettid, not the pthread handle.
    return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

std::uint32_t OpenWithDesktop(const std::wstring& sTarget)
{
    // xdg-open is looked up on PATH first, so a missing opener is reported as kNoAssociation
    // rather than as a spawn error.
    const std::string sOpener = FindOnPath(kDesktopOpener);
    if (sOpener.empty()) {
        return process_error::kNoAssociation;
    }
    Process opener;
    // argv[0] is the bare name and the target is passed as one argument, so no shell splits or
    // expands it.
    const std::uint32_t nStart = opener.Start(Utf8ToWide(sOpener), {Utf8ToWide(kDesktopOpener), sTarget}, L"");
    if (nStart != process_error::kSuccess) {
        return nStart;
    }
    // Not ending within kOpenerVerdictMs, or a failed wait, counts as accepted.
    if (opener.Wait(kOpenerVerdictMs) != WaitResult::Exited) {
        return process_error::kSuccess;
    }
    std::uint32_t nExit = 0;
    opener.GetExitCode(nExit);
    if (nExit == 0) {
        return process_error::kSuccess;
    }
    // Any other nonzero code, the code for a signal included, is reported as no association.
    return nExit == kOpenerNoSuchFile ? process_error::kFileNotFound : process_error::kNoAssociation;
}

}  // namespace platform
