// The forked side of a program's start (platform/system/Process.h): the
// guard that leads the program's process group, and the program's own
// process from the fork to its exec.
//
// Everything here runs in a fork of a threaded process, so it makes only
// async-signal-safe calls, on what the starter prepared before the fork
// (ChildPlan); it never returns to the starter's code, so no destructor of
// the starter's objects runs in the fork. Only Process.cpp uses it.
#pragma once

#include <vector>

namespace platform {
namespace process_guard {

// The child's status when it could not exec; its errno has gone up the pipe.
constexpr int kChildStartFailed = 127;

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

// The fork's whole life: the guard (or, unguarded, the program itself) up
// to the program's exec and the guard's wait for it. Ends with _exit.
[[noreturn]] void RunChild(const ChildPlan& plan);

}  // namespace process_guard
}  // namespace platform
