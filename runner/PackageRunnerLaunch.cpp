// Starting other programs: opening a file or folder for the user, the
// installer's start with a process the caller waits for, and the direct
// start that waits without a limit. Programs always get an argument vector,
// split from the command text by the Windows rules, never a shell.
#include "runner/PackageRunner.h"

#include <cstdio>

#include "common/ErrorText.h"
#include "common/LogDump.h"
#include "common/Trace.h"
#include "platform/windows/CommandLine.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/system/FileSystem.h"
#include "platform/system/HeldFolder.h"
#include "platform/system/Interrupts.h"
#include "platform/errors/LastError.h"
#include "platform/system/FolderTrust.h"
#include "platform/system/Process.h"
#include "platform/text/TextCodec.h"
#include "platform/text/OutsideText.h"
#include "runner/PayloadHelpers.h"
#include "runner/PayloadTexts.h"

using namespace payloadtext;

namespace {

std::wstring SystemText(std::uint32_t nError) {
  std::wstring sText;
  GetSystemErrorText(nError, sText);
  return sText;
}

bool HasDot(const std::wstring& sProgram) {
  const std::size_t nSlash = sProgram.rfind(L'/');
  const std::size_t nStart = (nSlash == std::wstring::npos) ? 0 : nSlash + 1;
  return sProgram.find(L'.', nStart) != std::wstring::npos;
}

// The program's argument vector: the first word as given, then the
// arguments text split by the Windows rules.
std::vector<std::wstring> BuildArgumentVector(const std::wstring& sFirst, const std::wstring& sArguments) {
  std::vector<std::wstring> vArguments = platform::SplitCommandLine(L"x " + sArguments);
  vArguments[0] = sFirst;
  return vArguments;
}

// A program named relative to the start folder is given by its full path.
std::wstring ProgramPathIn(const std::wstring& sFolder, const std::wstring& sProgram) {
  if (sProgram.empty() || sProgram[0] == L'/' || sFolder.empty()) return sProgram;
  return sFolder + kPathSeparator + sProgram;
}

// A program named relative to a start folder inside a work folder of the
// runner's is opened relative to the held folder and starts there, so a
// folder swapped in under the same path supplies nothing; it is started by
// its name there (by its full path where that is to be its name, while that
// path still leads to the held file), so that a script sees where it lies.
// Any other start (an absolute program, a folder of the user's) goes by path.
// The Windows error number of a start: 0, or the last error it set.
std::uint32_t StartError(bool bStarted) { return bStarted ? platform::kErrorSuccess : platform::GetLastError(); }

std::uint32_t StartProgram(const PackageRunner& runner, platform::Process& process, const std::wstring& sPath,
                           const std::wstring& sProgram, const std::vector<std::wstring>& vArguments,
                           const std::wstring& sFolder, bool bByFullPath) {
  platform::HeldFolder held;
  if (sProgram.empty() || sProgram[0] == L'/' || !runner.HoldFolderOf(sFolder, held)) {
    return StartError(process.Start(sPath, vArguments, sFolder));
  }
  process.SetProgramFolder(held);
  process.SetStartFolder(held);
  if (bByFullPath) process.SetKnownPaths(sPath, sFolder);
  return StartError(process.Start(sProgram, vArguments, std::wstring()));
}

// An installer that starts in a work folder (or below it) holds that
// folder's descriptor, on which the folder's lock is taken: the lock lasts
// while the installer runs, past the run's end too (an installer past its
// time-out), so no later run's sweep removes the folder from under it.
void ShareWorkFolderLock(platform::Process& process, const std::wstring& sFolder) {
  const auto folders = LockRunFolders();
  for (const auto& pFolder : RunFolderList()) {
    const std::wstring& sWork = pFolder->sPath;
    const bool bInside = sFolder.compare(0, sWork.size(), sWork) == 0 &&
                         (sFolder.size() == sWork.size() || sFolder[sWork.size()] == L'/');
    if (pFolder->bWork && pFolder->held.IsOpen() && !sWork.empty() && bInside) {
      process.InheritFolder(pFolder->held);
      return;
    }
  }
}

// An installer named by an absolute path runs as root from wherever the
// package says: it must lie where only root or this user could have put or
// changed it, as the library's helpers must. A refusal is said in the log
// and on standard error (access denied returned); a path that leads to
// nothing is no one's doing, and its error is returned for the start's
// failure to name.
std::uint32_t JudgeAbsoluteProgram(const std::wstring& sPath, TraceScope& trace) {
  std::string sWhy;
  if (platform::IsTrustedPath(platform::WideToUtf8(sPath), sWhy)) return platform::kErrorSuccess;
  const std::uint32_t nError = platform::GetLastError();
  if (nError != platform::kErrorAccessDenied) return nError;
  CString strLine;
  strLine.Format(kUntrustedProgramFormat, sPath.c_str(), platform::Utf8ToWide(sWhy).c_str());
  trace.Log(kLevelError, strLine);
  const std::string sLine = "updpkg: " + platform::EscapeOutsideText(platform::WideToUtf8(strLine.Str())) + "\n";
  std::fputs(sLine.c_str(), stderr);
  std::fflush(stderr);
  return nError;
}

// The interpreter a script's #! line names, as the system reads it: up to
// the first blank or the line's end, so a carriage return of Windows line
// ends is part of it. Empty when the file cannot be read or has no #! line.
std::string InterpreterOf(const std::wstring& sPath) {
  std::FILE* pFile = std::fopen(platform::WideToUtf8(sPath).c_str(), "rb");
  if (!pFile) return std::string();
  char szHead[kInterpreterLineBytes] = {};
  const std::size_t nRead = std::fread(szHead, 1, sizeof(szHead), pFile);
  std::fclose(pFile);
  const std::string sHead(szHead, nRead);
  if (sHead.compare(0, 2, "#!") != 0) return std::string();
  const std::size_t nStart = sHead.find_first_not_of(" \t", 2);
  if (nStart == std::string::npos) return std::string();
  return sHead.substr(nStart, sHead.find_first_of(" \t\n", nStart) - nStart);
}

// The system's text for a start failure; a script whose file is there but
// whose interpreter is not gets the same "not found" as a missing program,
// so the interpreter is named instead.
std::wstring StartFailureText(std::uint32_t nError, const std::wstring& sPath) {
  if (nError == platform::kErrorFileNotFound) {
    const std::string sInterpreter = InterpreterOf(sPath);
    if (!sInterpreter.empty()) {
      CString strText;
      strText.Format(kNoInterpreterFormat, platform::Utf8ToWide(platform::EscapeOutsideText(sInterpreter)).c_str());
      return strText.Str();
    }
  }
  return SystemText(nError);
}

// Why a program could not be started, to follow its name in a sentence.
std::wstring StartReason(std::uint32_t nError, const std::wstring& sPath = std::wstring()) {
  std::wstring sText = StartFailureText(nError, sPath);
  if (!sText.empty() && sText.back() == L'.') sText.pop_back();
  return sText;
}

}  // namespace

std::wstring InstallerEnginePath(const std::wstring& sProgram) {
  return sProgram == kInstallerEngineName ? std::wstring(kSystemProgramFolder) + kPathSeparator + sProgram
                                          : std::wstring();
}

bool IsMissingInstallerEngine(const std::wstring& sProgram) {
  const std::wstring sPath = InstallerEnginePath(sProgram);
  return !sPath.empty() && platform::GetFileAttributes(sPath.c_str()) == platform::kInvalidFileAttributes;
}

bool PackageRunner::ShellOpen(const wchar_t* pFile, const wchar_t* pParameters, const wchar_t* pVerb) {
  TraceScope trace(kScopeShellOpen, GetTraceSinks());
  std::wstring sLine = kOpenFileText + std::wstring(pFile ? pFile : L"");
  if (pParameters) sLine += kSeparator + std::wstring(pParameters);
  if (pVerb) sLine += kOpenVerbText + std::wstring(pVerb);
  trace.Log(kLevelTrace, sLine);
  const std::wstring sParameters = pParameters ? pParameters : kNoParameters;
  // With parameters, the file names the folder viewer and the parameters
  // what it shows; here the desktop's opener is that viewer.
  const std::wstring sTarget = sParameters.empty() ? std::wstring(pFile ? pFile : L"") : sParameters;
  trace.Log(kLevelAlways, kOpeningText + std::wstring(pFile ? pFile : L""));
  const std::uint32_t nError = platform::OpenWithDesktop(sTarget) ? platform::kErrorSuccess : platform::GetLastError();
  m_openFailure = nError == platform::kErrorSuccess ? std::wstring() : SystemText(nError);
  if (nError != platform::kErrorSuccess) {
    trace.Log(kLevelError, kShellFailedText + m_openFailure);
    return false;
  }
  return true;
}

std::unique_ptr<platform::Process> PackageRunner::ShellLaunch(const wchar_t* pFile, const wchar_t* pParameters,
                                                              const wchar_t* pFolder) {
  TraceScope trace(kScopeShellLaunch, GetTraceSinks());
  const std::wstring sFolder = pFolder ? pFolder : L"";
  if (pFolder) trace.Log(kLevelTrace, kLaunchFolderText + sFolder);
  const std::wstring sFile = pFile ? pFile : L"";
  // The engine's name has no extension: the shell finds it among the
  // system's programs.
  const std::wstring sEngine = InstallerEnginePath(sFile);
  if (IsMissingInstallerEngine(sFile)) {
    trace.Log(kLevelError, kNoEngineText + sEngine);
    m_installerStartError = sFile + kStartErrorJoinText + kNoEngineReasonText;
    return nullptr;
  }
  if (sEngine.empty() && !HasDot(sFile)) {
    trace.Log(kLevelError, kNoDotText + sFile);
    m_installerStartError = sFile + kStartErrorJoinText + kNoDotReasonText;
    return nullptr;
  }
  // An executable is started directly: the shell's start of a program. It
  // is started by its name as the package gives it, in its start folder
  // (never by a path that a swapped folder could lead elsewhere), and that
  // name is its argument 0, a binary's and a script's $0 alike; the engine
  // goes by its path.
  const std::wstring sPath = sEngine.empty() ? ProgramPathIn(sFolder, sFile) : sEngine;
  if (sEngine.empty() && !sFile.empty() && sFile[0] == L'/') {
    const std::uint32_t nError = JudgeAbsoluteProgram(sPath, trace);
    if (nError == platform::kErrorAccessDenied) return nullptr;
    if (nError != platform::kErrorSuccess) {
      trace.Log(kLevelError, kShellFailedText + StartFailureText(nError, sPath));
      m_installerStartError = sFile + kStartErrorJoinText + StartReason(nError, sPath);
      return nullptr;
    }
  }
  const std::vector<std::wstring> vArguments =
      BuildArgumentVector(sEngine.empty() ? sFile : sPath, pParameters ? pParameters : L"");
  auto pProcess = std::make_unique<platform::Process>();
  ShareWorkFolderLock(*pProcess, sFolder);
  const std::uint32_t nError = sEngine.empty()
                                   ? StartProgram(*this, *pProcess, sPath, sFile, vArguments, sFolder, false)
                                   : StartError(pProcess->Start(sPath, vArguments, sFolder));
  if (nError != platform::kErrorSuccess) {
    trace.Log(kLevelError, kShellFailedText + StartFailureText(nError, sPath));
    m_installerStartError = sFile + kStartErrorJoinText + StartReason(nError, sPath);
    return nullptr;
  }
  return pProcess;
}

std::uint32_t PackageRunner::RunProcess(const wchar_t* pProgram, const wchar_t* pArguments, const wchar_t* pFolder,
                                        bool bFullPathFirst) {
  TraceScope trace(kScopeRunProcess, GetTraceSinks());
  const std::wstring sProgram = pProgram ? pProgram : L"";
  const std::wstring sFolder = pFolder ? pFolder : L"";
  if (pFolder) trace.Log(kLevelAlways, kRunFolderText + sFolder + kSeparator + sProgram);
  // The engine's name has no extension; its program comes from the
  // system's program folder.
  const std::wstring sEngine = InstallerEnginePath(sProgram);
  if (IsMissingInstallerEngine(sProgram)) {
    trace.Log(kLevelError, kNoEngineText + sEngine);
    m_installerEnd = InstallerEnd::NotStarted;
    m_installerStartError = sProgram + kStartErrorJoinText + kNoEngineReasonText;
    return platform::kErrorFileNotFound;
  }
  if (sEngine.empty() && !HasDot(sProgram)) {
    trace.Log(kLevelError, kNoDotText + sProgram);
    m_installerEnd = InstallerEnd::NotStarted;
    m_installerStartError = sProgram + kStartErrorJoinText + kNoDotReasonText;
    return 0xFFFFFFFF;
  }
  // Without a start folder the program would be looked for in the root
  // folder: nothing is started.
  if (sFolder.empty()) {
    trace.Log(kLevelError, kNoStartFolderText + sProgram);
    m_installerEnd = InstallerEnd::NotStarted;
    m_installerStartError = sProgram + kStartErrorJoinText + StartReason(platform::kErrorPathNotFound);
    return platform::kErrorPathNotFound;
  }
  const std::wstring sPath = sEngine.empty() ? sFolder + kPathSeparator + sProgram : sEngine;
  trace.Log(kLevelAlways, kProgramPathText + sPath);
  const std::wstring sFirst = bFullPathFirst ? sPath : sProgram;
  const std::wstring sArguments = pArguments ? pArguments : L"";
  trace.Log(kLevelAlways, kCommandLineText + sFirst + kSeparator + sArguments);
  trace.Log(kLevelAlways, kProgramPathText + sPath);

  platform::Process process;
  platform::InterruptibleChild child;
  ShareWorkFolderLock(process, sFolder);
  const std::uint32_t nError = !sEngine.empty()
                                   ? StartError(process.Start(sPath, BuildArgumentVector(sFirst, sArguments), sFolder))
                                   : StartProgram(*this, process, sPath, sProgram,
                                                  BuildArgumentVector(sFirst, sArguments), sFolder, bFullPathFirst);
  child.Attach(process.GetId());
  if (nError != platform::kErrorSuccess) {
    trace.Log(kLevelError, kStartFailedText + StartFailureText(nError, sPath) + kSeparator + sPath);
    m_installerEnd = InstallerEnd::NotStarted;
    m_installerStartError = sProgram + kStartErrorJoinText + StartReason(nError, sPath);
    return nError;
  }
  std::uint32_t nExitCode = 0;
  CString strLine;
  if (process.Wait() == platform::WaitResult::Exited && process.GetExitCode(nExitCode)) {
    strLine.Format(kProcessExitFormat, nExitCode);
    m_installerEnd = InstallerEnd::Exited;
  } else {
    nExitCode = platform::GetLastError();
    strLine.Format(kProcessQueryFailedFormat, nExitCode);
  }
  trace.Log(kLevelAlways, strLine);
  return nExitCode;
}

std::uint32_t PackageRunner::RunInstaller(const std::wstring& sProgram, const std::wstring& sArguments,
                                          const std::wstring& sFolder, const std::wstring& sLogPath,
                                          bool bFullPathFirst) {
  TraceScope trace(kScopeRunInstaller, GetTraceSinks());
  trace.Log(kLevelAlways, kInstallerProgramText + sProgram);
  trace.Log(kLevelAlways, kInstallerFolderText + sFolder);
  trace.Log(kLevelAlways, kInstallerBehaviorText + m_behavior);
  trace.Log(kLevelAlways, kInstallerLogPathText + sLogPath);
  const std::uint32_t nResult = RunProcess(sProgram.c_str(), sArguments.c_str(), sFolder.c_str(), bFullPathFirst);
  if (!sLogPath.empty()) DumpFilesToLog(sLogPath.c_str());
  platform::EndRunIfInterrupted();
  if (!m_bDebug) {
    trace.Log(kLevelAlways, std::wstring(kRemovingWorkFolderText));
    RemoveExtractedFolder();
  } else {
    trace.Log(kLevelTrace, std::wstring(kKeepingWorkFolderText));
  }
  if (nResult != 0) {
    trace.Log(kLevelAlways, kNonZeroExitText + std::to_wstring(static_cast<int>(nResult)));
    m_nExitCode = static_cast<int>(nResult);
    m_bRunFailed = true;
  } else {
    trace.Log(kLevelAlways, std::wstring(kZeroExitText));
    m_nExitCode = 0;
  }
  return nResult;
}
