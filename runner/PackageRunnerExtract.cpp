// The work folder and the payload extraction: a protected UUID-named folder
// under the common application-data folder, the helper files written from
// the program's resources, and the embedded unzip tool run on the program's
// own file.
#include "runner/PackageRunner.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "common/Convert.h"
#include "common/DataFolders.h"
#include "common/DirectoryTree.h"
#include "common/ErrorText.h"
#include "common/FileSystemSafety.h"
#include "common/FileWrappers.h"
#include "common/HelperTexts.h"
#include "common/PathHelpers.h"
#include "common/Trace.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/system/HeldFolder.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Interrupts.h"
#include "platform/errors/LastError.h"
#include "platform/system/PrivateFiles.h"
#include "platform/windows/CommandLine.h"
#include "platform/system/CreatedEntries.h"
#include "platform/system/Process.h"
#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/OwnImage.h"
#include "platform/system/OwnPayloadCheck.h"
#include "platform/text/OutsideText.h"
#include "platform/text/TextCodec.h"
#include "platform/system/Uuid.h"
#include "runner/ExtractionSettle.h"
#include "runner/PayloadHelpers.h"
#include "runner/PayloadTexts.h"

using namespace payloadtext;

namespace {

// The application-package tools written by this process, held open by
// path: a tool is removed again only while its path still names the very
// file written (the unzip tool may have put a payload file of the same name
// in its place, which is the user's).
std::map<std::wstring, std::unique_ptr<platform::WrittenFile>>& WrittenAppxFiles() {
  static std::map<std::wstring, std::unique_ptr<platform::WrittenFile>> files;
  return files;
}

const wchar_t* const kSystemFolders[] = {L"/usr", L"/bin", L"/sbin", L"/etc", L"/boot"};

bool IsAtOrBelow(const std::wstring& sPath, const std::wstring& sFolder) {
  return sPath == sFolder || (sPath.size() > sFolder.size() && sPath.compare(0, sFolder.size(), sFolder) == 0 &&
                              sPath[sFolder.size()] == L'/');
}

std::wstring ToWideFormat(const wchar_t* pFormat, std::uint32_t nValue) {
  CString strText;
  strText.Format(pFormat, nValue);
  return strText.Str();
}

// A folder of the program's own, or a file in it, that could not be made:
// the level-3 line names the folder and the system's reason, so the step's
// error says what the data folder lacks (space, a writable file system, a
// disk that reads back). The error is returned, never success.
std::uint32_t OwnFolderFailure(TraceScope& trace, const wchar_t* pFormat, const std::wstring& sFolder) {
  std::uint32_t nError = platform::GetLastError();
  if (nError == platform::kErrorSuccess) nError = platform::kErrorPathNotFound;
  std::wstring sReason;
  GetSystemErrorText(nError, sReason);
  if (!sReason.empty() && sReason.back() == L'.') sReason.pop_back();
  CString strLine;
  strLine.Format(pFormat, sFolder.c_str(), sReason.c_str());
  trace.Log(kLevelError, strLine);
  return nError;
}

// The unzip tool and its zlib go into a fresh owner-only folder of the
// program's own under the common data folder (made by the link-safe walk),
// held open from then on: whoever renames it aside and puts a folder of
// their own in its place supplies neither the tool nor its zlib.
std::uint32_t WriteUnzipTools(std::wstring& sToolFolder, const platform::HeldFolder*& pTools, TraceScope& trace) {
  platform::HeldFolder parent;
  std::wstring sParent;
  platform::Uuid uuid;
  platform::UuidCreate(uuid);
  const std::wstring sName = platform::UuidToString(uuid);
  if (!OpenDataFolder(kToolSubfolder, parent, sParent)) {
    const std::wstring sData = GetCommonAppDataFolder();
    return OwnFolderFailure(trace, kToolFolderFailedFormat, sData.empty() ? sData : sData + L"/" + kToolSubfolder);
  }
  NewRunFolder newFolder(kToolSubfolder);
  RunFolder* pFolder = nullptr;
  std::uint32_t nHeld = platform::kErrorSuccess;
  {
    // Made and held in one step: an interrupted ending sees the folder, or
    // it is never made.
    const auto folders = LockRunFolders();
    if (CreateProtectedDirectoryAt(parent, CString(sName)) != 0) {
      return OwnFolderFailure(trace, kToolFolderFailedFormat, sParent);
    }
    sToolFolder = sParent;
    AppendPath(sToolFolder, sName);
    nHeld = newFolder.Hold(sToolFolder, false, pFolder);
  }
  if (nHeld != platform::kErrorSuccess) return OwnFolderFailure(trace, kToolFolderFailedFormat, sParent);
  pTools = &pFolder->held;
  int nWritten = WriteResourceToFile(kUnzipResource, *pTools, kUnzipFileName);
  if (nWritten == 0) nWritten = WriteResourceToFile(kZlibResource, *pTools, kZlibFileName);
  if (nWritten == 0) return platform::kErrorSuccess;
  if (nWritten == kHelperUnreadable) return platform::kErrorInvalidData;
  return OwnFolderFailure(trace, kToolNotWrittenFormat, sToolFolder);
}

// The application-package tools go beside the payload, written relative to
// the held target; a file of the user's with the same name makes the
// extraction fail instead of being replaced.
std::uint32_t WriteAppxTools(const platform::HeldFolder& target, const std::wstring& sTarget, TraceScope& trace) {
  const std::pair<int, const wchar_t*> tools[] = {{kAppxInstallerResource, kAppxInstallerFileName},
                                                  {kAppxRollbackResource, kAppxRollbackFileName}};
  for (const auto& tool : tools) {
    const std::wstring sPath = sTarget + tool.second;
    const void* pData = nullptr;
    std::size_t nSize = 0;
    const platform::ResourceLoad load =
        platform::LoadOwnResourceChecked(platform::WideToUtf8(kHelperResourceType),
                                         platform::ResourceId(static_cast<std::uint16_t>(tool.first)), pData, nSize);
    if (load == platform::ResourceLoad::kNotFound) continue;
    // A tool the package carries but cannot unpack fails the extraction, as
    // one that cannot be written does.
    // A killed run of ours may have left this very tool there: it is taken
    // over, so the folder does not stay unusable for every later run.
    auto pFile = std::make_unique<platform::WrittenFile>();
    std::uint32_t nWritten = platform::kErrorInvalidData;
    if (load == platform::ResourceLoad::kLoaded) {
      nWritten = pFile->CreateAt(target, tool.second + 1, pData, nSize, true, true) ? platform::kErrorSuccess
                                                                                    : platform::GetLastError();
    }
    if (nWritten != platform::kErrorSuccess) {
      std::wstring sReason;
      GetSystemErrorText(nWritten, sReason);
      CString strLine;
      strLine.Format(kHelperClashFormat, nWritten, sPath.c_str(), sReason.c_str());
      trace.Log(kLevelError, strLine);
      return nWritten;
    }
    const auto folders = LockRunFolders();
    WrittenAppxFiles()[sPath] = std::move(pFile);
  }
  return platform::kErrorSuccess;
}

// The tool's standard error, a bounded part of it, line by line: errors
// when the tool failed, since its own message says why.
void CopyUnzipErrors(const platform::HeldFolder& tools, TraceScope& trace, bool bFailed) {
  std::string sText;
  tools.ReadFileStart(kUnzipErrorFileName, kUnzipErrorLimit, sText);
  std::size_t nStart = 0;
  while (nStart < sText.size()) {
    std::size_t nEnd = sText.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = sText.size();
    const std::string sLine = sText.substr(nStart, nEnd - nStart);
    if (!sLine.empty()) trace.Log(bFailed ? kLevelError : kLevelAlways, kUnzipErrorText + MultiByteToWString(sLine));
    nStart = nEnd + 1;
  }
}

std::uint32_t StartAndWaitUnzip(const platform::HeldFolder& tools, const std::wstring& sArguments, bool bListCreated,
                                TraceScope& trace) {
  // The tool is started under its own name, so that its messages begin
  // with it; the argument text follows as further arguments.
  std::vector<std::wstring> vArguments = platform::SplitCommandLine(L"x " + sArguments);
  vArguments[0] = kUnzipToolName;
  platform::Process process;
  process.SetStandardErrorFile(tools, kUnzipErrorFileName);
  process.SetProgramFolder(tools);
  // Its RUNPATH $ORIGIN would be worked out from the path the tool's file
  // has by then; the held folder is searched first.
  process.SetLibraryFolder(tools);
  process.InheritOwnImage();
  if (bListCreated) {
    process.SetVariable(kCreatedListVariable, platform::InheritedPath(tools) + kCreatedListFileName);
  } else {
    process.UnsetVariable(kCreatedListVariable);
  }
  platform::InterruptibleChild child;
  const std::uint32_t nStart =
      process.Start(kUnzipFileName, vArguments, std::wstring()) ? platform::kErrorSuccess : platform::GetLastError();
  child.Attach(process.GetId());
  if (nStart != platform::kErrorSuccess) {
    trace.Log(kLevelAlways, ToWideFormat(kUnzipStartFailedFormat, nStart));
    return nStart;
  }
  std::uint32_t nExitCode = 0;
  if (process.Wait() != platform::WaitResult::Exited || !process.GetExitCode(nExitCode)) {
    const std::uint32_t nError = platform::GetLastError();
    trace.Log(kLevelAlways, ToWideFormat(kUnzipQueryFailedFormat, nError));
    return nError;
  }
  trace.Log(kLevelAlways, ToWideFormat(kUnzipExitFormat, nExitCode));
  CopyUnzipErrors(tools, trace, nExitCode != 0);
  return nExitCode;
}

}  // namespace

std::wstring MultiByteToWString(const std::string& sText) { return platform::Utf8ToWide(sText); }

std::string WStringToMultiByte(const std::wstring& sText) { return platform::WideToUtf8(sText); }

bool FileExistsW(const CString& sPath) {
  return platform::GetFileAttributes(sPath.GetString()) != platform::kInvalidFileAttributes;
}

bool NeedsQuotes(const char* pText) {
  if (pText == nullptr) return false;
  for (const char* p = pText; *p != '\0'; ++p) {
    if (std::isspace(static_cast<unsigned char>(*p)) || *p == '"') return true;
  }
  return false;
}

std::string BuildUnzipArguments(const char* pArchive, const char* pFolder) {
  if (pArchive == nullptr || pFolder == nullptr) return std::string();
  auto append = [](std::string& sText, const char* pPath) {
    if (NeedsQuotes(pPath)) {
      sText += platform::WideToUtf8(platform::QuoteArgument(platform::Utf8ToWide(pPath)));
    } else {
      sText += pPath;
    }
  };
  std::string sArguments = kUnzipOption;
  append(sArguments, pArchive);
  sArguments += kUnzipFolderOption;
  append(sArguments, pFolder);
  return sArguments;
}

namespace {

// The helper's bytes; false, with what writing it out then returns, when it
// is not carried (0) or cannot be unpacked.
bool LoadHelper(std::uint16_t nId, const void*& pData, std::size_t& nSize, int& nResult) {
  switch (platform::LoadOwnResourceChecked(platform::WideToUtf8(kHelperResourceType), platform::ResourceId(nId), pData,
                                           nSize)) {
    case platform::ResourceLoad::kNotFound:
      nResult = 0;
      return false;
    case platform::ResourceLoad::kUnreadable:
      nResult = kHelperUnreadable;
      return false;
    case platform::ResourceLoad::kLoaded:
      break;
  }
  return true;
}

}  // namespace

int WriteResourceToFile(std::uint16_t nId, const platform::HeldFolder& folder, const std::wstring& sName) {
  const void* pData = nullptr;
  std::size_t nSize = 0;
  int nResult = 0;
  if (!LoadHelper(nId, pData, nSize, nResult)) return nResult;
  // The system's error stays the last error, for the caller's message.
  return folder.WriteNewFile(sName, pData, nSize, true) ? 0 : 1;
}

int WriteResourceToFile(std::uint16_t nId, const std::wstring& sPath) {
  const void* pData = nullptr;
  std::size_t nSize = 0;
  int nResult = 0;
  if (!LoadHelper(nId, pData, nSize, nResult)) return nResult;
  if (nId != kAppxInstallerResource && nId != kAppxRollbackResource) {
    return platform::WriteNewFile(sPath, pData, nSize, true) ? 0 : 1;
  }
  auto pFile = std::make_unique<platform::WrittenFile>();
  if (!pFile->Create(sPath, pData, nSize, true)) return 1;
  const auto folders = LockRunFolders();
  WrittenAppxFiles()[sPath] = std::move(pFile);
  return 0;
}

bool IsInSystemFolder(const std::wstring& sPath) {
  std::wstring sCanonical;
  if (!platform::GetCanonicalPath(sPath, sCanonical)) return true;
  if (sCanonical == L"/") return true;
  for (const wchar_t* pFolder : kSystemFolders) {
    if (IsAtOrBelow(sCanonical, pFolder)) return true;
  }
  // Every top-level folder whose name begins with "lib" (lib, lib32, lib64, libx32).
  return sCanonical.compare(0, 4, L"/lib") == 0;
}

std::vector<std::wstring> SystemFolders() {
  std::vector<std::wstring> vFolders(std::begin(kSystemFolders), std::end(kSystemFolders));
  platform::FindData entry;
  platform::FindHandle hFind = platform::FindFirstFile(kTopLibraryFolders, &entry);
  if (hFind) {
    do {
      vFolders.push_back(std::wstring(L"/") + entry.cFileName);
    } while (platform::FindNextFile(hFind, &entry));
    platform::FindClose(hFind);
  }
  return vFolders;
}

bool IsSystemFolder(const platform::HeldFolder& folder) {
  return folder.IsRootFolder() || folder.IsAtOrBelowAny(SystemFolders());
}

namespace {

// The threads the unzip tool keeps busy at most: its four workers and the
// one that reads the directory and hands them work. The payload's hash runs
// on the cores they leave, so neither waits for a core the other holds.
constexpr unsigned kUnzipToolThreads = 5;

// Waits for the payload's digest.
void FinishPayloadCheck(platform::OwnPayloadCheck& check, PayloadSeal& seal) {
  std::string sWhy;
  if (!check.Finish(sWhy)) {
    seal.bDamaged = true;
    seal.sWhy = MultiByteToWString(sWhy);
  }
}

// A folder of the user's gets a list of what the tool changes there, headed
// by the folder's identity, and one extraction at a time.
std::uint32_t StartListing(const platform::HeldFolder& target, const platform::HeldFolder& tools,
                           const std::wstring& sTarget, bool bTargetMade, std::unique_ptr<ListedExtraction>& pListed,
                           TraceScope& trace) {
  if (!platform::WriteListHead(tools, kCreatedListFileName, target, sTarget, bTargetMade)) {
    const std::uint32_t nError = platform::GetLastError();
    std::wstring sReason;
    GetSystemErrorText(nError, sReason);
    trace.Log(kLevelError, kListHeadFailedText + sReason);
    return nError;
  }
  pListed = std::make_unique<ListedExtraction>(target, tools, sTarget);
  return platform::kErrorSuccess;
}

}  // namespace

std::uint32_t RunEmbeddedUnzip(const char* pArchive, const platform::HeldFolder& target, const std::wstring& sTarget,
                               PayloadSeal& seal) {
  TraceScope trace(kScopeRunEmbeddedUnzip, GetTraceSinks());
  // Hashed beside the tool, from the file cache its reads fill; the head,
  // which holds the tool and its zlib, was checked at the start.
  auto pCheck = std::make_unique<platform::OwnPayloadCheck>(kUnzipToolThreads);
  // Held until the extraction is settled: two extractions into one folder
  // would take back each other's files.
  ExtractionTargetLock targetLock;
  if (seal.bListCreated) {
    const TargetLock eLock = targetLock.Take(target);
    if (eLock != TargetLock::kTaken) {
      trace.Log(kLevelError, (eLock == TargetLock::kBusy ? kTargetBusyText : kTargetLockFailedText) +
                                 platform::EscapeOutsideText(sTarget));
      return eLock == TargetLock::kBusy ? platform::kErrorBusy : platform::kErrorAccessDenied;
    }
  }
  std::wstring sToolFolder;
  // The tool folder's record holds it until the folder is gone.
  const platform::HeldFolder* pTools = nullptr;
  std::unique_ptr<ListedExtraction> pListed;
  std::uint32_t nResult = WriteUnzipTools(sToolFolder, pTools, trace);
  if (nResult == platform::kErrorSuccess && seal.bListCreated) {
    nResult = StartListing(target, *pTools, sTarget, seal.bTargetMade, pListed, trace);
  }
  if (nResult == platform::kErrorSuccess) nResult = WriteAppxTools(target, sTarget, trace);
  // Listed too, so that a run killed from here on leaves nothing of its
  // own in the folder once the next run has settled it.
  if (nResult == platform::kErrorSuccess && pListed) {
    const auto folders = LockRunFolders();
    for (const wchar_t* pName : {kAppxInstallerFileName, kAppxRollbackFileName}) {
      if (WrittenAppxFiles().count(sTarget + pName) != 0) {
        platform::ListCallersFile(*pTools, kCreatedListFileName, target, pName);
      }
    }
  }
  if (nResult != platform::kErrorSuccess) {
    trace.Log(kLevelAlways, ToWideFormat(kUnzipStartFailedFormat, nResult));
  } else {
    // The tool is told the folder this process holds, not a path that could
    // be turned elsewhere between the check and the extraction.
    const std::string sHeld = WStringToMultiByte(target.HeldPath());
    const std::wstring sArguments = MultiByteToWString(BuildUnzipArguments(pArchive, sHeld.c_str()));
    trace.Log(kLevelAlways, kUnzipPathText + sToolFolder + kUnzipFileName);
    trace.Log(kLevelAlways, kUnzipArgumentsText + sArguments);
    nResult = StartAndWaitUnzip(*pTools, sArguments, seal.bListCreated, trace);
  }
  // A signal that stopped the tool ends the run here; the ending takes the
  // extraction back. The digest nobody waits for now stops first, so no
  // thread of it outlives the run's end.
  if (platform::CaughtInterrupt() != 0) pCheck.reset();
  platform::EndRunIfInterrupted();
  FinishPayloadCheck(*pCheck, seal);
  if (seal.bDamaged && nResult == 0) nResult = platform::kErrorInvalidData;
  if (pListed) seal.outcome = pListed->Settle(nResult == 0, trace);
  if (seal.outcome.bSettled && !seal.outcome.bStands && nResult == 0) nResult = platform::kErrorWriteFault;
  pListed.reset();
  // A list that could not be read whole is the folder's only memory of
  // what was changed: it stays, with its folder, for the next run's sweep
  // (let go of now, so that neither this run's ending nor its end removes
  // it).
  if (seal.outcome.bListKept) {
    ReleaseRunFolder(sToolFolder);
  } else if (!sToolFolder.empty() && platform::RemoveTree(sToolFolder)) {
    ReleaseRunFolder(sToolFolder);
  }
  return nResult;
}

CString PackageRunner::GetFallbackFolder() {
  TraceScope trace(kScopeGetFallbackFolder, GetTraceSinks());
  std::wstring sFolder = GetCommonAppDataFolder();
  if (sFolder.empty()) {
    trace.Log(kLevelTrace, std::wstring(kNoCommonFolderText));
    return CString();
  }
  std::wstring sModuleName;
  if (GetModuleNameWithoutExtension(nullptr, sModuleName)) {
    if (!AppendPath(sFolder, kFallbackSubfolder)) {
      trace.Log(kLevelTrace, std::wstring(kPathJoinFailedText));
      return CString();
    }
    if (sFolder.empty() || sFolder.back() != L'/') sFolder += L'/';
    sFolder += sModuleName;
  }
  trace.Log(kLevelTrace, kFolderText + sFolder);
  return CString(sFolder);
}

CString PackageRunner::CreateTempFolder() {
  TraceScope trace(kScopeCreateTempFolder, GetTraceSinks());
  std::wstring sParent = GetCommonAppDataFolder();
  if (sParent.empty()) {
    trace.Log(kLevelTrace, std::wstring(kNoCommonFolderText));
    return CString();
  }
  platform::Uuid uuid;
  if (platform::UuidCreate(uuid) == platform::kRpcUuidNoAddress) {
    CString strFallback = GetFallbackFolder();
    if (!strFallback.IsEmpty()) ListWorkFolder(strFallback.Str());
    return strFallback;
  }
  const std::wstring sName = platform::UuidToString(uuid);
  // Every folder on the way is one no other user can change, and a link on
  // the way is refused, never replaced: removing it could take away a
  // folder of the machine's.
  platform::HeldFolder parent;
  if (!OpenDataFolder(kWorkSubfolder, parent, sParent)) {
    trace.Log(kLevelTrace, std::wstring(kProtectedFailedText));
    OwnFolderFailure(trace, kWorkFolderFailedFormat, sParent + L"/" + kWorkSubfolder);
    return CString();
  }
  NewRunFolder newFolder(kWorkSubfolder);
  // Made, held and listed in one step: an interrupted ending sees the
  // folder, or it is never made.
  auto folders = LockRunFolders();
  const int nResult = CreateProtectedDirectoryAt(parent, CString(sName));
  if (nResult != 0) {
    trace.Log(kLevelTrace, std::wstring(kProtectedFailedText));
    trace.Log(kLevelTrace, std::to_wstring(nResult));
    OwnFolderFailure(trace, kWorkFolderFailedFormat, sParent);
    return CString();
  }
  std::wstring sFolder = sParent;
  AppendPath(sFolder, sName);
  // Held from here on: the installer and the dialog module are taken from
  // this very folder, whatever its path names later.
  RunFolder* pFolder = nullptr;
  const std::uint32_t nHeld = newFolder.Hold(sFolder, true, pFolder);
  if (nHeld != platform::kErrorSuccess) {
    trace.Log(kLevelTrace, std::wstring(kProtectedFailedText));
    trace.Log(kLevelTrace, std::to_wstring(nHeld));
    return CString();
  }
  folders.unlock();
  trace.Log(kLevelTrace, kFolderText + sFolder);
  return CString(sFolder);
}

const platform::HeldFolder* PackageRunner::HeldWorkFolder(const std::wstring& sFolder) const {
  const RunFolder* pFolder = FindRunFolder(sFolder);
  return pFolder && pFolder->bWork && pFolder->held.IsOpen() ? &pFolder->held : nullptr;
}

bool PackageRunner::HoldFolderOf(const std::wstring& sFolder, platform::HeldFolder& held) const {
  const auto folders = LockRunFolders();
  for (const auto& pWork : RunFolderList()) {
    if (!pWork->bWork || !pWork->held.IsOpen()) continue;
    const std::wstring& sWork = pWork->sPath;
    if (IsAtOrBelow(sFolder, sWork)) {
      return held.OpenInside(pWork->held, sFolder.substr(sWork.size()), sFolder);
    }
  }
  return false;
}

void PackageRunner::SetExtractFolder(const std::wstring& sFolder) {
  const auto folders = LockRunFolders();
  m_extractFolder = sFolder;
}

bool PackageRunner::ExtractPayload(CString strTarget) {
  TraceScope trace(kScopeExtractPayload, GetTraceSinks());
  auto fail = [&](const std::wstring& sText) {
    trace.Log(kLevelError, sText);
    m_bExtractFailed = true;
    return false;
  };
  std::wstring sModule;
  if (!GetModulePath(nullptr, sModule)) return fail(kModulePathFailedText);
  trace.Log(kLevelTrace, kModulePathText + sModule);
  // The payload is read from the file that runs, which the tool inherits:
  // the module's path may name another file by now (a removed package's
  // path text ends in " (deleted)", a name anyone may give a file).
  const std::string sArchive = platform::OwnImageChildPath();
  if (sArchive.empty()) return fail(kNarrowSourceFailedText);

  SetExtractFolder(strTarget.Str());
  PayloadSeal seal;
  {
    const auto folders = LockRunFolders();
    const RunFolder* pFolder = FindRunFolder(m_extractFolder);
    seal.bListCreated = !pFolder || !pFolder->bWork;
  }
  // The folder is reached without following a link anyone but root could
  // have put on the way, and held open from then on: the checks and the
  // extraction concern the folder where it really is, whatever is renamed or
  // swapped on the way meanwhile. Nothing is created inside a system folder.
  if (m_extractFolder.empty() || IsInSystemFolder(m_extractFolder)) {
    return fail(kSystemFolderText + m_extractFolder);
  }
  // The program removes or rewrites its own data under the user: a folder
  // of the user's is never one of them (a work folder of the run is).
  if (seal.bListCreated && IsProgramDataFolder(m_extractFolder)) {
    CString strRefusal;
    strRefusal.Format(helpertext::kProgramDataRefusedFormat, m_extractFolder.c_str());
    return fail(strRefusal.Str());
  }
  platform::HeldFolder target;
  bool bProtected = false;
  // The system's own refusals name the folder and why: the user may not
  // write there, which is no system folder's doing.
  auto refused = [&](const wchar_t* pText) {
    std::wstring sReason;
    GetSystemErrorText(platform::GetLastError(), sReason);
    if (!sReason.empty() && sReason.back() == L'.') sReason.pop_back();
    return fail(pText + m_extractFolder + kTargetReasonJoinText + sReason);
  };
  if (!platform::OpenFolderPath(m_extractFolder, 0755, SystemFolders(), target, &bProtected, &seal.bTargetMade)) {
    if (bProtected) return fail(kSystemFolderText + m_extractFolder);
    return refused(platform::GetLastError() == platform::kErrorAccessDenied ? kTargetNotWritableText : kTreeFailedText);
  }
  std::wstring sCanonical = target.KernelPath();
  if (IsSystemFolder(target)) return fail(kSystemFolderText + sCanonical);
  if (!target.CanCreateIn()) return refused(kTargetNotWritableText);
  if (sCanonical.empty() && !platform::GetCanonicalPath(m_extractFolder, sCanonical)) {
    return fail(kShortTargetFailedText);
  }
  std::wstring sShort;
  if (!GetShortPath(sCanonical, sShort)) return fail(kShortTargetFailedText);
  SetExtractFolder(sShort);
  trace.Log(kLevelTrace, kShortTargetText + m_extractFolder);
  const std::string sTarget = ToNarrow(m_extractFolder);
  if (sTarget.empty()) return fail(kNarrowTargetFailedText);

  const std::uint32_t nResult = RunEmbeddedUnzip(sArchive.c_str(), target, m_extractFolder, seal);
  platform::EndRunIfInterrupted();
  m_bExtractFailed = (nResult != 0);
  m_bPackageDamaged = seal.bDamaged;
  m_extractionOutcome = OutcomeText(seal.outcome);
  if (nResult != 0) {
    // Damage explains whatever the tool met, so it is the error that stays.
    trace.Log(seal.bDamaged ? kLevelAlways : kLevelError, kUnzipFailedText + std::to_wstring(nResult));
    if (seal.bDamaged) trace.Log(kLevelError, kPayloadDamagedText + seal.sWhy);
    return false;
  }
  trace.Log(kLevelTrace, std::wstring(kExtractDoneText));
  return true;
}

void PackageRunner::RemoveExtractedFolder() {
  TraceScope trace(kScopeRemoveExtracted, GetTraceSinks());
  if (m_extractFolder.empty()) {
    trace.Log(kLevelError, std::wstring(kNoFolderToRemoveText));
    return;
  }
  // A folder the user chose for an extraction is never deleted.
  bool bWork = false;
  {
    const auto folders = LockRunFolders();
    const RunFolder* pFolder = FindRunFolder(m_extractFolder);
    bWork = pFolder && pFolder->bWork;
  }
  if (!bWork) {
    trace.Log(kLevelError, kNotWorkFolderText + m_extractFolder);
    return;
  }
  // Removed relative to open folders: the unzip tool may have made a tree
  // deeper than any full path can name.
  const bool bRemoved = platform::RemoveTree(m_extractFolder);
  trace.Log(kLevelTrace, std::wstring(bRemoved ? kRemovedText : kNotRemovedText));
  if (bRemoved) {
    ReleaseRunFolder(m_extractFolder);
  } else {
    std::wstring sReason;
    GetSystemErrorText(platform::GetLastError(), sReason);
    while (!sReason.empty() && (sReason.back() == L'\n' || sReason.back() == L'\r')) sReason.pop_back();
    trace.Log(kLevelError, kWorkFolderNotRemovedText + m_extractFolder + L": " + sReason);
  }
}

bool RemoveAppxHelperFiles(CString sFolder) {
  TraceScope trace(kScopeRemoveAppx, GetTraceSinks());
  std::wstring sCanonical;
  if (!platform::GetCanonicalPath(sFolder.Str(), sCanonical)) return true;
  const std::string sNarrow = WStringToMultiByte(sCanonical);
  const std::pair<const char*, const wchar_t*> tools[] = {{g_appxInstallerName, kAppxInstallerNotRemovedText},
                                                          {g_appxRollbackName, kAppxRollbackNotRemovedText}};
  for (const auto& tool : tools) {
    const std::string sPath = sNarrow + kHelperSeparator + tool.first;
    const std::wstring sWide = MultiByteToWString(sPath);
    // Only a tool this process wrote, and only while its path still names
    // that file: a file of the user's, or the payload's own file of that
    // name, is left alone.
    bool bRemoved = false;
    {
      const auto folders = LockRunFolders();
      auto it = WrittenAppxFiles().find(sWide);
      if (it == WrittenAppxFiles().end()) continue;
      bRemoved = it->second->RemoveIfStillThere();
      if (bRemoved) WrittenAppxFiles().erase(it);
    }
    if (!bRemoved) {
      trace.Log(kLevelAlways, std::wstring(tool.second));
      return false;
    }
  }
  return true;
}
