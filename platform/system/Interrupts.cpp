#include "platform/system/Interrupts.h"

#include "platform/system/Process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

enum class Ending { None, Ordinary, Interrupted };

const int kCaughtSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The waiting code normally takes over the ending as soon as its child is
// gone; the watcher ends the run itself when it has not done so by then.
constexpr std::chrono::seconds kHandOver(30);
constexpr std::chrono::milliseconds kGroupPoll(20);

std::atomic<int> g_nCaught{0};
// Held for the life of the process and never closed, so no owner: the
// handler writes to the pipe and the detached watcher polls both until the
// process is gone, also while it exits.
int g_wakeRead = -1;
int g_wakeWrite = -1;
int g_signalRead = -1;

// Never destroyed: the watcher may wake while the process exits.
std::mutex& g_mutex = *new std::mutex;
std::condition_variable& g_changed = *new std::condition_variable;
int g_nChildGroup = 0;          // the running child's group, 0 when none
bool g_bStoppingGroup = false;  // the watcher is ending a child's group
Ending g_ending = Ending::None;
InterruptEnding g_pEnding = nullptr;

void OnSignal(int nSignal) {
  const int nSavedErrno = errno;
  int nNone = 0;
  g_nCaught.compare_exchange_strong(nNone, nSignal);
  const char cByte = 1;
  ssize_t nIgnored = write(g_wakeWrite, &cByte, 1);
  (void)nIgnored;
  errno = nSavedErrno;
}

bool GroupExists(int nGroup) { return killpg(nGroup, 0) == 0 || errno == EPERM; }

void StopGroup(int nGroup, int nSignal) {
  SignalProcessGroup(nGroup, nSignal);
  // A stopped program hears the signal only once it runs again.
  SignalProcessGroup(nGroup, SIGCONT);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInterruptGraceMs);
  while (GroupExists(nGroup) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kGroupPoll);
  }
  if (GroupExists(nGroup)) {
    SignalProcessGroup(nGroup, SIGKILL);
  }
}

[[noreturn]] void WaitForExit() {
  for (;;) {
    pause();
  }
}

// Runs the ending on the calling thread; the lock is held on entry.
[[noreturn]] void RunEnding(std::unique_lock<std::mutex>& lock) {
  g_ending = Ending::Interrupted;
  lock.unlock();
  g_pEnding(g_nCaught.load());
  WaitForExit();
}

// Waits for the next signal: read from the signal descriptor, which takes
// every signal blocked in all threads, or announced by the handler through
// the pipe (a thread that does not block them). False when neither can be
// waited on any more.
bool WaitForSignal() {
  for (;;) {
    pollfd entries[2] = {{g_wakeRead, POLLIN, 0}, {g_signalRead, POLLIN, 0}};
    const int nReady = poll(entries, g_signalRead >= 0 ? 2 : 1, -1);
    if (nReady < 0 && errno == EINTR) continue;
    if (nReady <= 0) return false;
    if (entries[1].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(g_signalRead, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        int nNone = 0;
        g_nCaught.compare_exchange_strong(nNone, static_cast<int>(info.ssi_signo));
        return true;
      }
    }
    if (entries[0].revents & (POLLIN | POLLHUP)) {
      char cByte = 0;
      const ssize_t nRead = read(g_wakeRead, &cByte, 1);
      if (nRead < 0 && errno == EINTR) continue;
      if (nRead <= 0) return false;
      return true;
    }
  }
}

void Watch() {
  for (;;) {
    if (!WaitForSignal()) {
      return;
    }
    // A child forked before it could reset the handler shares the pipe
    // but not the memory: its byte says nothing about this process.
    if (g_nCaught.load() == 0) {
      continue;
    }
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_ending != Ending::None || g_bStoppingGroup) {
      continue;
    }
    if (g_nChildGroup == 0) {
      RunEnding(lock);
    }
    const int nGroup = g_nChildGroup;
    g_bStoppingGroup = true;
    lock.unlock();
    StopGroup(nGroup, g_nCaught.load());
    lock.lock();
    g_bStoppingGroup = false;
    g_changed.notify_all();
    if (!g_changed.wait_for(lock, kHandOver, [] { return g_ending != Ending::None; })) {
      RunEnding(lock);
    }
  }
}

}  // namespace

void ResetInheritedSignals() {
  struct sigaction action {};
  if (sigaction(SIGCHLD, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
    struct sigaction reset {};
    reset.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &reset, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

namespace {
// Read in a forked child before its exec: a plain flag, set once before any
// thread or child starts.
bool g_bCallerIgnoresFileSize = false;
}  // namespace

void IgnoreFileSizeSignal() {
  struct sigaction action {};
  if (sigaction(SIGXFSZ, nullptr, &action) == 0) g_bCallerIgnoresFileSize = action.sa_handler == SIG_IGN;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
}

bool FileSizeSignalIgnoredByCaller() { return g_bCallerIgnoresFileSize; }

void CatchInterrupts(InterruptEnding pEnding) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_pEnding != nullptr || pEnding == nullptr) {
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return;
  }
  g_wakeRead = fds[0];
  g_wakeWrite = fds[1];
  g_pEnding = pEnding;
  // Blocked in this thread and in every thread it starts from now on
  // (the watcher too), so they wait in the signal descriptor for the
  // watcher: no handler cuts into the main thread's calls, and a checking
  // runtime that holds a handler back until the interrupted call returns
  // (a thread stuck opening a FIFO) cannot hold the ending back with it.
  // The handler stays for a thread that may have been started before.
  // A signal the program's starter left ignored (nohup, a shell's
  // background job) stays ignored, and so for every program started: the
  // starter asked that it end nothing. Blocked, it would wait in the
  // descriptor instead of going nowhere.
  sigset_t caught;
  sigemptyset(&caught);
  for (int nSignal : kCaughtSignals) {
    struct sigaction current {};
    if (sigaction(nSignal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&caught, nSignal);
  }
  pthread_sigmask(SIG_BLOCK, &caught, nullptr);
  g_signalRead = signalfd(-1, &caught, SFD_CLOEXEC);
  if (g_signalRead < 0) {
    // Without the descriptor the handler has to do it in every thread.
    pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
  }
  std::thread(Watch).detach();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int nSignal : kCaughtSignals) {
    if (sigismember(&caught, nSignal) == 1) sigaction(nSignal, &action, nullptr);
  }
}

int CaughtInterrupt() { return g_nCaught.load(); }

std::wstring InterruptName(int nSignal) {
  switch (nSignal) {
    case SIGTERM:
      return L"SIGTERM";
    case SIGINT:
      return L"SIGINT";
    case SIGHUP:
      return L"SIGHUP";
    default:
      return std::to_wstring(nSignal);
  }
}

void EndRunIfInterrupted() {
  if (g_nCaught.load() == 0) {
    return;
  }
  std::unique_lock<std::mutex> lock(g_mutex);
  if (g_pEnding == nullptr || g_ending == Ending::Ordinary) {
    return;
  }
  if (g_ending == Ending::Interrupted) {
    lock.unlock();
    WaitForExit();
  }
  // The child's group goes first, so nothing of it outlives the run.
  g_changed.wait(lock, [] { return !g_bStoppingGroup; });
  RunEnding(lock);
}

void BeginOrdinaryEnd() {
  EndRunIfInterrupted();
  std::unique_lock<std::mutex> lock(g_mutex);
  if (g_ending == Ending::None && g_nCaught.load() != 0 && g_pEnding != nullptr) {
    g_changed.wait(lock, [] { return !g_bStoppingGroup; });
    RunEnding(lock);
  }
  if (g_ending == Ending::Interrupted) {
    lock.unlock();
    WaitForExit();
  }
  g_ending = Ending::Ordinary;
}

InterruptibleChild::InterruptibleChild() : m_bHolding(false) {
  EndRunIfInterrupted();
  g_mutex.lock();
  m_bHolding = true;
  if (g_ending == Ending::Interrupted) {
    g_mutex.unlock();
    m_bHolding = false;
    WaitForExit();
  }
}

void InterruptibleChild::Attach(int nProcessId) {
  if (!m_bHolding) {
    return;
  }
  g_nChildGroup = nProcessId > 0 ? nProcessId : 0;
  m_bHolding = false;
  g_mutex.unlock();
}

InterruptibleChild::~InterruptibleChild() {
  if (!m_bHolding) {
    g_mutex.lock();
  }
  g_nChildGroup = 0;
  g_mutex.unlock();
}

}  // namespace platform
