#include "platform/system/ProcessGuard.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/Interrupts.h"
#include "platform/system/Process.h"

namespace platform {
namespace process_guard {

namespace {

[[noreturn]] void ChildFail(const ChildPlan& plan) {
  const int nError = errno;
  ssize_t nIgnored = write(plan.nReport, &nError, sizeof(nError));
  (void)nIgnored;
  _exit(kChildStartFailed);
}

bool SameFile(const char* pPath, int nFd) {
  struct stat byPath {};
  struct stat held {};
  return stat(pPath, &byPath) == 0 && fstat(nFd, &held) == 0 && byPath.st_dev == held.st_dev &&
         byPath.st_ino == held.st_ino;
}

// Whether the known paths still lead to what is held. Only root and the
// running user can rename anything on the way to the program's own folders
// (see docs/design.md, "Trusted folders"), so a path that passes names the
// held file when the exec follows it a moment later.
bool KnownPathsNameHeld(const ChildPlan& plan) {
  return plan.pKnownProgram != nullptr && plan.pKnownFolder != nullptr && plan.nStartFolder >= 0 &&
         SameFile(plan.pKnownFolder, plan.nStartFolder) && SameFile(plan.pKnownProgram, plan.nProgram);
}

// Where a kernel without close_range stops looking for open descriptors:
// the descriptor limit, within reason.
rlim_t DescriptorLimit() {
  struct rlimit limit {};
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
             ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
             : 1024;
}

// The descriptors from nFirst on are closed at the exec. A kernel without
// the flag has each marked in turn, up to the descriptor limit.
void MarkCloseOnExecFrom(int nFirst) {
  if (close_range(static_cast<unsigned>(nFirst), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const rlim_t nLast = DescriptorLimit();
  for (rlim_t nFd = static_cast<rlim_t>(nFirst); nFd < nLast; ++nFd) {
    fcntl(static_cast<int>(nFd), F_SETFD, FD_CLOEXEC);
  }
}

// In the program's own process, between the guard's fork and the exec.
[[noreturn]] void RunProgram(const ChildPlan& plan, int nGuard) {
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
void CloseAllButStandardStreams() {
  if (close_range(STDERR_FILENO + 1, ~0U, 0) == 0) return;
  const rlim_t nLast = DescriptorLimit();
  for (rlim_t nFd = STDERR_FILENO + 1; nFd < nLast; ++nFd) close(static_cast<int>(nFd));
}

// Handlers of this program make no sense in the new one; a pending
// signal must not run one of them here either. A signal ignored stays
// ignored (the program's starter asked so: nohup, a background job), but
// SIGPIPE: a program's pipelines count on a writer ending with its reader;
// and SIGXFSZ, which this program ignores for its own writes only: the new
// one gets it as the caller left it.
void ResetSignalHandlers() {
  struct sigaction action {};
  for (int nSignal = 1; nSignal < NSIG; ++nSignal) {
    if (sigaction(nSignal, nullptr, &action) != 0) continue;
    const bool bOwnIgnore = nSignal == SIGPIPE || (nSignal == SIGXFSZ && !FileSizeSignalIgnoredByCaller());
    if (action.sa_handler != SIG_DFL && (action.sa_handler != SIG_IGN || bOwnIgnore)) {
      struct sigaction reset {};
      reset.sa_handler = SIG_DFL;
      sigaction(nSignal, &reset, nullptr);
    }
  }
}

// The guard's wait for its program, acting on the starter's end and on the
// outlive signal meanwhile; the program's wait status.
int WaitForProgram(const ChildPlan& plan, pid_t nProgram) {
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, plan.nGuardSignal);
  sigaddset(&waited, plan.nOutliveSignal);
  sigaddset(&waited, SIGCHLD);
  int nStatus = 0;
  for (;;) {
    const pid_t nDone = waitpid(nProgram, &nStatus, WNOHANG);
    if (nDone == nProgram) return nStatus;
    if (nDone < 0 && errno != EINTR) _exit(kChildStartFailed);
    // A program that ends after the look above leaves SIGCHLD pending.
    if (nDone != 0) continue;
    siginfo_t info{};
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
}

// The guard ends as its program ended, so its status is the program's.
[[noreturn]] void EndAsProgramEnded(int nStatus) {
  if (!WIFSIGNALED(nStatus)) _exit(WEXITSTATUS(nStatus));
  // Ended by the same signal, without a core file of the guard's own.
  const int nSignal = WTERMSIG(nStatus);
  const struct rlimit noCore { 0, 0 };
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

}  // namespace

// The guard: the leader of the program's process group and the program's
// parent. The death signal reaches only a direct child, and a program's own
// children outlive it; so the guard is told when this process ends (even by
// kill -9) and ends the whole group then, unless this process has let the
// program outlive it (the outlive signal, taken only from this process).
// Otherwise it waits for the program and ends as the program ended, so its
// status is the program's.
[[noreturn]] void RunChild(const ChildPlan& plan) {
  ResetSignalHandlers();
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
  EndAsProgramEnded(WaitForProgram(plan, nProgram));
}

}  // namespace process_guard
}  // namespace platform
