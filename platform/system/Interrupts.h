// Requests from outside to end the program: TERM, INT and HUP.
//
// Stands in for a console control handler. The signals are blocked in the
// thread that catches them and in every thread it starts later, and a
// watcher thread takes them from a signal descriptor; a handler that only
// records the signal and wakes the watcher serves a thread started before.
// While a child program runs (InterruptibleChild), the watcher passes the
// signal to the child's process group, waits a short bounded time and then
// kills what is left of the group; the code that waited for the child sees
// its child end, checks EndRunIfInterrupted and ends the run on its own
// thread. With no child running, the watcher calls the program's ending
// itself. The ending is called once at most and never returns. What the
// ending does (log lines, folders, exit status) is the caller's; this
// facility knows nothing of the run.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Writes what the run must leave behind and ends the process; never returns.
using InterruptEnding = void (*)(int nSignal);

// How long a child's group has to end after the signal before it is killed.
constexpr std::uint32_t kInterruptGraceMs = 5000;

// Undoes what the program's starter may have left it that it cannot work
// with: a SIGCHLD it ignores (the system would then reap every child itself,
// and no exit code could be read) and signals it blocks. Called first thing,
// before any thread or child starts; every child inherits the result.
void ResetInheritedSignals();

// A write past the caller's file-size limit fails with EFBIG, which the run
// can name, instead of ending the process silently with SIGXFSZ. Called
// first thing; the caller's own choice is kept for the programs the run
// starts (FileSizeSignalIgnoredByCaller), which get SIGXFSZ as the caller
// left it.
void IgnoreFileSizeSignal();
bool FileSizeSignalIgnoredByCaller();

// Catches the three signals from now on (blocking them in the calling
// thread) and starts the watcher; a second call changes nothing. Called
// from the thread that lives for the run, before it starts other threads.
// One that is ignored when called (the starter's, as no code of the program
// ignores one) is left ignored, so the programs started inherit that too.
void CatchInterrupts(InterruptEnding pEnding);

// The first signal caught, or 0.
int CaughtInterrupt();
// The signal's usual name ("SIGTERM"), or its number as text.
std::wstring InterruptName(int nSignal);

// Ends the run when a signal was caught (after the child's group is gone);
// returns at once otherwise.
void EndRunIfInterrupted();

// The run ends by its own road: a signal caught before this ends the run as
// interrupted (this call then does not return); one caught after changes
// nothing.
void BeginOrdinaryEnd();

// The span from a child's start to the end of the wait for it. Created just
// before the start: a signal caught earlier ends the run at once, so no
// child starts after one; a signal caught between the start and Attach waits
// until the child is known.
class InterruptibleChild {
 public:
  InterruptibleChild();
  ~InterruptibleChild();
  InterruptibleChild(const InterruptibleChild&) = delete;
  InterruptibleChild& operator=(const InterruptibleChild&) = delete;

  // The started child, the leader of its own process group; 0 when the
  // start failed.
  void Attach(int nProcessId);

 private:
  bool m_bHolding;
};

}  // namespace platform
