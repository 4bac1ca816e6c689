// Starting programs, waiting for them and reading their exit codes.
//
// Models what the runner needs of Windows processes: a program started
// directly from its path with an argument vector (never through a shell,
// the vector split from a command-line text by platform/windows/CommandLine.h) in a
// working folder, a wait without limit or with a time-out, the exit code,
// and opening a document or folder for the user. The started program's environment lacks
// LD_PRELOAD and LD_LIBRARY_PATH, the counterpart of a hardened library
// search path. It does not search PATH for programs; of the standard
// streams only standard error can be sent to a new file. Terminate ends a
// program that overran its time-out, with everything it started.
//
// Every program starts in a process group of its own, led by a small guard
// (a fork of this process, the program's parent, whose id GetId gives): the
// system tells the guard when the thread that started it ends (kill -9 of
// the package included) and the guard then kills the whole group, the
// program's own children with it, unless OutliveStarter let it run on;
// otherwise it ends as the program ends, with its status. A program gets
// the standard streams and what it is handed (InheritFolder and the like),
// no other descriptor of this process or of its starter. Start from a thread that lives as long as the program
// must run. Inside the program's own folders (HeldFolder) programs
// are opened relative to the held folder and started from that descriptor,
// or by their path only once it is checked to lead to that very file.
// The forked side (the guard and the program up to its exec) is
// platform/system/ProcessGuard.h; only the start reaches it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/UniqueFd.h"

namespace platform {

class HeldFolder;

enum class WaitResult {
  Exited,    // the program has ended; its exit code is known
  TimedOut,  // the time-out passed; the program goes on running
  Failed     // nothing was started, or the system refused the wait
};

constexpr std::uint32_t kWaitInfinite = 0xFFFFFFFF;

// Exit code of a program ended by a signal: this base plus the signal number,
// as shells report it, so it never reads as success.
constexpr std::uint32_t kSignalExitBase = 128;

// One started program. Destroying the object does not stop the program.
class Process {
 public:
  Process();
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts the program at sProgram (a path, not searched for) with
  // vArguments as its argument vector (element 0 is the name the program
  // sees; an empty vector passes the path) in sFolder (empty: the current
  // folder). False, with the last error set to a Windows error number of
  // ProcessErrors.h, when it could not be started.
  bool Start(const std::wstring& sProgram, const std::vector<std::wstring>& vArguments, const std::wstring& sFolder);
  // Before Start: the program's standard error goes to this new file
  // (created owner-only; an existing entry of the name fails the start).
  void SetStandardErrorFile(const std::wstring& sPath) { m_sErrorFile = sPath; }
  // The same, the file sName created inside a held folder.
  void SetStandardErrorFile(const HeldFolder& folder, const std::wstring& sName);
  // Before Start: sProgram names a file inside this held folder (relative
  // to it), opened without following a link at its end and started from
  // that descriptor; a script's interpreter reads it as /dev/fd/N.
  void SetProgramFolder(const HeldFolder& folder);
  // Before Start: the program starts in this held folder; it takes the
  // place of Start's sFolder.
  void SetStartFolder(const HeldFolder& folder);
  // A program in a held folder that is also its start folder is started
  // by its name there, relative to the start folder it already stands in,
  // so a script's interpreter learns where it lies and finds the files
  // beside it, while no folder renamed on the way can redirect the start
  // or the interpreter's opening of the script.
  // Before Start, with both held folders set, where the full path is to be
  // the program's name: the paths the program file and its start folder
  // have. When, right before the start, they still lead to the very file
  // opened and the held start folder (the same device and inode), the
  // program is started by that path instead. Otherwise, or when the name
  // no longer leads to the file opened, it starts from its descriptor.
  void SetKnownPaths(const std::wstring& sProgramPath, const std::wstring& sFolderPath);
  // Before Start: the program's libraries are looked for in this held
  // folder first (through its descriptor), whatever its path names by then.
  void SetLibraryFolder(const HeldFolder& folder);
  // Before Start: the program inherits the held folder's descriptor, which
  // it reaches as InheritedPath(folder).
  void InheritFolder(const HeldFolder& folder);
  // Before Start: the program's environment has sName set to sValue, or
  // (UnsetVariable) lacks it, whatever this process's own has.
  void SetVariable(const std::wstring& sName, const std::wstring& sValue);
  void UnsetVariable(const std::wstring& sName);
  // Before Start: the program inherits the running program's own held file
  // (platform/system/OwnImage.h), which it reaches as OwnImageChildPath().
  void InheritOwnImage();
  // Before Start: no guard; the program leads its group itself and only it
  // ends with this process, while what it starts stays (the desktop's
  // handler of a document belongs to the user, not to the package).
  void LeaveChildrenRunning() { m_bGuarded = false; }

  bool IsStarted() const;
  // The process id of the guard that leads the program's group, for log
  // lines and group signals; 0 before a start.
  int GetId() const;

  // Waits until the program ends or nMilliseconds pass (kWaitInfinite: no limit).
  WaitResult Wait(std::uint32_t nMilliseconds = kWaitInfinite);

  // The exit status; kSignalExitBase + signal for a program ended by a
  // signal; process_error::kStillActive while it runs. False when nothing
  // was started.
  bool GetExitCode(std::uint32_t& nExitCode);

  // Lets a program that still runs go on after this process ends: its
  // guard no longer ends the group then (it still does for a kill of the
  // group). For a program past its time-out, which runs to its own end.
  // False when nothing was started, it has ended or it has no guard.
  bool OutliveStarter();

  // Ends a program that still runs (it cannot refuse) and collects it.
  // False when nothing was started.
  bool Terminate();

 private:
  // The steps of Start: the environment the program gets, and the new
  // standard error file when one is asked for (false, errno set, when it
  // cannot be made).
  std::vector<std::string> ChildEnvironmentWithSettings() const;
  bool OpenErrorFile(UniqueFd& file) const;
  bool CollectIfEnded(bool bBlock);
  WaitResult WaitWithTimeout(std::uint32_t nMilliseconds);

  int m_nId;
  bool m_bEnded;
  std::uint32_t m_nExitCode;
  std::wstring m_sErrorFile;
  // Descriptors of held folders, valid until Start returns; -1 when unset.
  int m_nErrorFolder = -1;
  int m_nProgramFolder = -1;
  int m_nStartFolder = -1;
  int m_nLibraryFolder = -1;
  std::string m_sKnownProgram;
  std::string m_sKnownFolder;
  std::vector<int> m_vInherited;
  // "NAME=" followed by the value, or by nothing and a false flag: unset.
  std::vector<std::pair<std::string, bool>> m_vVariables;
  bool m_bGuarded = true;
};

// The name under which a started program reaches a folder handed to it
// with Process::InheritFolder.
std::wstring InheritedPath(const HeldFolder& folder);

// Sends nSignal to the process group that the started program nId leads:
// the program and every program it started that stayed in its group. For a
// signal handler: it only makes the one system call. False when no such
// group exists any more.
bool SignalProcessGroup(int nId, int nSignal);

// The system's id of the calling thread, unique among the threads that run.
std::uint32_t CurrentThreadId();

// How many descriptors this process may hold open at once (its soft limit);
// the largest value for no limit.
std::uint64_t OpenFileLimit();

// Opens a document or folder with the desktop's handler (xdg-open) for the
// user and does not wait for the handler's program. False, with the last
// error set to process_error::kNoAssociation when there is no handler (or it
// declines), kFileNotFound when the handler finds no such target, or to the
// handler's start error.
bool OpenWithDesktop(const std::wstring& sTarget);

}  // namespace platform
