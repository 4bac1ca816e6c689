/*
 * Probes a management platform through a calling interface and fills a PmInfo record with its
 * kind, texts, folder, vendor name and flags. Requests are built as byte strings in the shared
 * g_probeRequest, dispatched, and a window of each reply is copied into g_probeState. GetPmInfo
 * sets the order: new state, new record, interface start, classification, blocked flag, kind
 * texts, folder, vendor name, state flag, then interface release. Every request path reads
 * g_probeState, so NewProbeState must run before any of them. Diagnostics go to an optional sink
 * and, when enabled, to standard error.
 */
#include "sysmgmt/PlatformProbe.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/windows/Clock.h"
#include "platform/text/OutsideText.h"
#include "platform/windows/Volumes.h"
#include "sysmgmt/CallingInterface.h"
#include "sysmgmt/FolderCommands.h"
#include "sysmgmt/LibraryFolders.h"
#include "sysmgmt/PlatformProbeInternal.h"
#include "sysmgmt/ProbeTexts.h"
#include "sysmgmt/SmbiosReader.h"

namespace sysmgmt {

// The probe state and request are shared by every request path. Only QueryBlockedFlag builds its
// own local request.
ProbeState* g_probeState = nullptr;
CallingInterfaceRequest g_probeRequest;
InterfaceSettings g_interfaceSettings;
CallingInterface* g_callingInterface = nullptr;

namespace {

// The reply length asked for in each request. Request 0 also demands exactly this many reply bytes
// back.
constexpr int kReplyLength = 32;
constexpr int kRequestFailed = -1;  // the dispatch failed: no reply at all
constexpr std::size_t kPathBufferSize = 260;
constexpr int kVolumeAttempts = 60;
constexpr std::uint32_t kVolumeRetryMs = 2000;
constexpr std::uint32_t kCommandTimeoutMs = 300000;
constexpr std::size_t kHandleEnd = 7;  // the folder handle is reply bytes 5 and 6

// The volumes present when the folder-open request went out, so that only a
// volume the platform exposed afterwards counts.
platform::VolumeWatch g_volumeWatch;

// Every record handed out stays here, unchanged, for the rest of the
// process; the list itself is never destroyed, so no caller's pointer can
// outlive it.
std::vector<PmInfo*>& HandedOutRecords() {
  // Allocated once and never deleted, so the list survives static destruction and its records stay
  // valid to the very end of the process.
  static auto* pRecords = new std::vector<PmInfo*>();
  return *pRecords;
}

// Both flags start in their harmless state: state ok and not blocked.
PmInfo* NewRecord() {
  PmInfo* pInfo = new PmInfo();
  pInfo->m_bStateOk = true;
  pInfo->m_bBlocked = false;
  HandedOutRecords().push_back(pInfo);
  return pInfo;
}

std::atomic<ProbeDiagnosticSink> g_pDiagnosticSink{nullptr};
std::atomic<bool> g_bDiagnosticsOnStandardError{false};

// The switch set by the setter wins; otherwise the environment variable must equal the "on" text
// exactly.
bool DiagnosticsOnStandardError() {
  if (g_bDiagnosticsOnStandardError.load()) return true;
  const char* pValue = std::getenv(texts::kDebugVariable);
  return pValue && std::strcmp(pValue, texts::kDebugVariableOn) == 0;
}

// One diagnostic line. Its texts may come from the platform, a volume or the
// firmware, so every control character but the line's own end is escaped.
void Diagnose(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));
void Diagnose(const char* pFormat, ...) {
  va_list args;
  va_start(args, pFormat);
  va_list size;
  va_copy(size, args);
  // The first pass only measures. It runs on a copy of the arguments, because a va_list cannot be
  // read twice.
  int nLength = std::vsnprintf(nullptr, 0, pFormat, size);
  va_end(size);
  std::string sLine(nLength > 0 ? static_cast<std::size_t>(nLength) : 0, '\0');
  // Size plus one leaves room for vsnprintf's terminating NUL in the string's terminator slot, so
  // nothing is cut off.
  if (nLength > 0) std::vsnprintf(&sLine[0], sLine.size() + 1, pFormat, args);
  va_end(args);
  // A trailing newline is dropped because the stderr output adds its own.
  if (!sLine.empty() && sLine.back() == '\n') sLine.pop_back();
  sLine = platform::EscapeOutsideText(sLine);
  ProbeDiagnosticSink pSink = g_pDiagnosticSink.load();
  if (pSink) pSink(sLine.c_str());
  if (DiagnosticsOnStandardError()) {
    std::fprintf(stderr, "%s\n", sLine.c_str());
    std::fflush(stderr);
  }
}

// A heap copy of a non-empty text, else null.
char* CopyIfNotEmpty(const char* pszText) {
  // Null and "" both give null, so callers store null rather than an empty heap text.
  if (!pszText || !*pszText) return nullptr;
  std::size_t nLength = std::strlen(pszText);
  return CopyText(new char[nLength + 1], pszText, nLength + 1);
}

char* NewErrorText() { return CopyIfNotEmpty(texts::kProbeNoAnswer); }

void SetRequest(const std::vector<std::uint8_t>& bytes) {
  // Resetting first means no byte of an earlier, longer request stays behind the new one.
  g_probeRequest = CallingInterfaceRequest();
  std::memcpy(g_probeRequest.RequestBytes(), bytes.data(), bytes.size());
  g_probeRequest.SetRequestLength(static_cast<std::int32_t>(bytes.size()));
  g_probeRequest.SetReplyLength(kReplyLength);
}

int Dispatch(CallingInterfaceRequest* pRequest) {
  // Without an interface object the request counts as failed, with no reply.
  return g_callingInterface ? g_callingInterface->Dispatch(pRequest) : kRequestFailed;
}

// The number of valid reply bytes: what the transport reported, within the
// reply area.
int ReplyLength(const CallingInterfaceRequest& request) {
  int nLength = request.GetReplyLength();
  // A negative length gives 0, and a length above the reply area is cut to the area's size.
  if (nLength < 0) return 0;
  return nLength > static_cast<int>(CallingInterfaceRequest::kAreaSize)
             ? static_cast<int>(CallingInterfaceRequest::kAreaSize)
             : nLength;
}

int RunOpenCloseRequest(int nRequest, ProbeState* pState);
std::string CurrentPlatformFolder(int nMode);

}  // namespace

char* CopyText(char* pDestination, const char* pSource, std::size_t nCount) {
  std::memcpy(pDestination, pSource, nCount);
  return pDestination;
}

bool InitCallingInterface() {
  // Each start resets the settings. The interface object is made only if none exists, so a later
  // start reuses it.
  g_interfaceSettings = InterfaceSettings{60, 5, 5, 50, 0, false};
  if (!g_callingInterface) g_callingInterface = new CallingInterface();
  if (g_callingInterface->Initialize(&g_interfaceSettings) != 0) {
    Diagnose("%s", texts::kDiagStartFailed);
    return false;
  }
  return true;
}

int RunPlatformRequest(int nRequest, ProbeState* pState) {
  // Requests 4, 5 and 6 are handled first; only 0 to 3 use the byte requests below.
  g_probeRequest = CallingInterfaceRequest();
  if (nRequest == 4) return RunOpenCloseRequest(nRequest, pState);
  if (nRequest == 5) {
    QueryStateFlag();
    return 0;
  }
  if (nRequest == 6) return QueryBlockedFlag() ? 1 : 0;
  if (nRequest < 0 || nRequest > 3) {
    Diagnose(texts::kDiagRequestFailed, nRequest, -1);
    return -1;
  }
  // Requests 0 to 3.
  static const std::uint8_t kCodes[] = {0x12, 0x14, 0x13};
  // Requests 0 to 2 differ only in the third byte, taken from kCodes. Request 3 carries the probe
  // mode as its sixth byte.
  if (nRequest < 3) {
    SetRequest({0x30, 0xA9, kCodes[nRequest], 0x00, 0x00, 0x00});
  } else {
    SetRequest({0x30, 0xA2, 0x21, 0xFA, 0x00, static_cast<std::uint8_t>(pState->m_nMode), 0xFF, 0xFF, 0, 0, 0, 0});
  }
  // Nothing of an earlier reply may pass for this one.
  std::memset(pState->m_abData, 0, sizeof(pState->m_abData));
  pState->m_nReplyLength = 0;
  int nDispatch = Dispatch(&g_probeRequest);
  // Request 3 accepts dispatch result 2 as well as 0.
  if (nDispatch != 0 && !(nRequest == 3 && nDispatch == 2)) {
    Diagnose(texts::kDiagRequestFailed, nRequest, kRequestFailed);
    return kRequestFailed;
  }
  // The reply window starts at byte 4 for request 0, byte 0 for request 3 and byte 5 for requests
  // 1 and 2. Example: request 1 with 32 reply bytes copies a 27-byte window.
  int nStart = nRequest == 0 ? 4 : nRequest == 3 ? 0 : 5;
  int nLength = ReplyLength(g_probeRequest);
  // Any reply length other than 32 makes request 0 return 1, which ClassifyPlatform reads as kind
  // 0.
  if (nRequest == 0 && g_probeRequest.GetReplyLength() != kReplyLength) {
    Diagnose(texts::kDiagRequestFailed, nRequest, 1);
    return 1;
  }
  // Reply byte 2 is the platform's status. Only 0 and 2 copy a window.
  int nStatus = g_probeRequest.ReplyBytes()[2];
  int nWindow = nLength - nStart;
  // The folder handle must be part of the open reply.
  bool bWindow = nWindow > 0 && (nRequest != 3 || nLength >= static_cast<int>(kHandleEnd));
  if ((nStatus == 0 || nStatus == 2) && bWindow) {
    // A window is copied only when it is at least one byte long.
    std::memcpy(pState->m_abData, g_probeRequest.ReplyBytes() + nStart, nWindow);
    pState->m_nReplyLength = nWindow;
    return nStatus;
  }
  if (nStatus == 0) nStatus = kRequestFailed;  // a success without the reply it needs
  Diagnose(texts::kDiagRequestFailed, nRequest, nStatus);
  return nStatus;
}

namespace {

// Closes the folder opened by request 3 with two requests. Their statuses are only logged, and the
// function always returns 0. Example: handle 0x1234 is sent as low byte 0x34, then high byte 0x12.
int RunOpenCloseRequest(int /*nRequest*/, ProbeState* pState) {
  std::uint8_t nLow = static_cast<std::uint8_t>(pState->m_nFolderHandle & 0xFF);
  std::uint8_t nHigh = static_cast<std::uint8_t>(pState->m_nFolderHandle >> 8);
  SetRequest({0x30, 0xA2, 0x23, nLow, nHigh, 0, 0, 0, 0});
  g_probeRequest.m_pSettings = &g_interfaceSettings;
  Dispatch(&g_probeRequest);
  Diagnose(texts::kDiagClose1, static_cast<unsigned>(pState->m_nFolderHandle), g_probeRequest.ReplyBytes()[2]);
  SetRequest({0x30, 0xA2, 0x01, nLow, nHigh, 0, 0});
  Dispatch(&g_probeRequest);
  Diagnose(texts::kDiagClose2, g_probeRequest.ReplyBytes()[2]);
  return 0;
}

std::string CurrentPlatformFolder(int nMode) {
  // Mode 6 gets its own folder name; every other mode shares one.
  return LibraryDataFolder() + (nMode == 6 ? texts::kPlatformFolderMode6 : texts::kPlatformFolder);
}

}  // namespace

int ClassifyPlatform(char** ppszError) {
  // The window begins at reply byte 4, so the kind is reply byte 5 read as a signed byte: 0xFF
  // gives -1.
  int nResult = RunPlatformRequest(0, g_probeState);
  switch (nResult) {
    case 0:
      return static_cast<std::int8_t>(g_probeState->m_abData[1]);
    // These statuses mean a platform of kind 0. Status 5 means kind 1.
    case 1:
    case 3:
    case 0xC1:
    case 0xC3:
      return 0;
    case 5:
      return 1;
    // Any other result, including a failed dispatch or status 2, gives -1 with a heap error text
    // that the caller must delete.
    default:
      if (ppszError) *ppszError = NewErrorText();
      return -1;
  }
}

bool QueryStateFlag() {
  CallingInterfaceRequest& request = g_probeRequest;
  request = CallingInterfaceRequest();
  SetRequest({0x30, 0xD1, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00});
  std::int32_t nFlag = 1;
  // The flag is reply byte 10. A failed dispatch keeps 1, so the result is then true.
  if (Dispatch(&request) == 0) {
    nFlag = request.ReplyBytes()[10];
    Diagnose(texts::kDiagStateValue, nFlag);
  } else {
    Diagnose("%s", texts::kDiagStateFailed);
  }
  // The flag is also left as the state's 4-byte reply window.
  std::memcpy(g_probeState->m_abData, &nFlag, sizeof(nFlag));
  g_probeState->m_nReplyLength = 4;
  return nFlag == 1;
}

bool QueryBlockedFlag() {
  // A local request leaves g_probeRequest and the probe state as they are.
  CallingInterfaceRequest request;
  const std::uint8_t bytes[] = {0x30, 0xD0, 0x01, 0x29, 0x08, 0x00, 0x00, 0x00};
  std::memcpy(request.RequestBytes(), bytes, sizeof(bytes));
  request.SetRequestLength(sizeof(bytes));
  request.SetReplyLength(kReplyLength);
  // A request that fails says nothing about the platform: not blocked.
  if (Dispatch(&request) != 0) return false;
  // Blocked only when the status byte is 0 and reply byte 10 is set.
  return request.ReplyBytes()[2] == 0 && request.ReplyBytes()[10] != 0;
}

namespace {

int ReadPlatformText(int nRequest, char** ppszText, char** ppszError) {
  int nResult = RunPlatformRequest(nRequest, g_probeState);
  std::string sText;
  if (nResult == 0) {
    // Only the copied window counts, and it need not end in a NUL.
    const char* pData = reinterpret_cast<const char*>(g_probeState->m_abData);
    // strnlen stops at the window's end, so a window without a NUL is read only up to its length.
    sText.assign(pData, strnlen(pData, static_cast<std::size_t>(g_probeState->m_nReplyLength)));
  }
  if (nResult == 0 && !sText.empty()) {
    *ppszText = CopyIfNotEmpty(sText.c_str());
    return 1;
  }
  *ppszText = CopyText(new char[1], "", 1);
  *ppszError = NewErrorText();
  return 0;
}

}  // namespace

int ReadPlatformText1(char** ppszText, char** ppszError) { return ReadPlatformText(1, ppszText, ppszError); }
int ReadPlatformText2(char** ppszText, char** ppszError) { return ReadPlatformText(2, ppszText, ppszError); }

bool FindVolumeByLabel(std::string sLabel, std::string& sRoot) {
  try {
    std::vector<platform::LabelledVolume> volumes;
    // Only volumes that appeared since g_volumeWatch.Start are listed.
    if (!g_volumeWatch.ListNew(volumes)) {
      Diagnose("%s", texts::kDiagNoVolumeSearch);
      return false;
    }
    for (const platform::LabelledVolume& volume : volumes) {
      Diagnose(texts::kDiagVolumeLabel, volume.sLabel.c_str());
      // The whole label: a volume whose label only begins the same is another's.
      if (volume.sLabel == sLabel && g_volumeWatch.Expose(volume, sRoot)) return true;
    }
  } catch (const std::exception&) {
    // A thrown error ends the search for this attempt as a miss.
    std::fputs(texts::kOutWalkFailed, stdout);
  }
  return false;
}

bool WaitForVolume(std::string sLabel, std::string& sRoot) {
  // Up to 60 tries 2000 ms apart, so about two minutes in all before giving up.
  for (int nAttempt = 1; nAttempt <= kVolumeAttempts; ++nAttempt) {
    if (FindVolumeByLabel(sLabel, sRoot)) return true;
    platform::SleepMilliseconds(kVolumeRetryMs);
    Diagnose(texts::kDiagWaitMiss, sLabel.c_str(), nAttempt);
  }
  return false;
}

namespace {

std::uint32_t RunAndReport(const FolderCommand& command, const char* pFormat) {
  // Each folder command may run for up to 300000 ms, that is five minutes.
  std::uint32_t nResult = RunFolderCommand(command, kCommandTimeoutMs);
  Diagnose(pFormat, command.sText.c_str(), nResult);
  return nResult;
}

}  // namespace

int CopyFromPlatformVolume(char* pszScratch, char* pszPath) {
  std::string sRoot;
  if (!WaitForVolume(texts::kPlatformVolumeLabel, sRoot)) {
    // Without the platform's own volume there is nothing to copy from; a
    // guessed source could be anyone's.
    Diagnose("%s", texts::kDiagNoCopy);
    return 0;
  }
  int nMode = g_probeState->m_nMode;
  // The mode indexes kModeFolders, so it is range-checked first.
  if (nMode < 0 || nMode >= texts::kModeCount) {
    Diagnose(texts::kDiagBadMode, nMode);
    return 0;
  }
  int nWritten =
      std::snprintf(pszScratch, kPathBufferSize, texts::kCopySourceFormat, sRoot.c_str(), texts::kModeFolders[nMode]);
  // A path that would be cut short at 260 bytes is refused rather than copied from.
  if (nWritten < 0 || static_cast<std::size_t>(nWritten) >= kPathBufferSize) {
    Diagnose("%s", texts::kDiagPathTooLong);
    return 0;
  }
  FolderCommand copy;
  AppendWords(copy, texts::kCopyPrefix);
  AppendWhole(copy, pszScratch);
  AppendWords(copy, texts::kSourceTargetSeparator);
  AppendWhole(copy, pszPath);
  AppendWords(copy, texts::kCopyTrailer);
  // Only command result 0 counts as success (1).
  return RunAndReport(copy, texts::kDiagCopyCommand) == 0 ? 1 : 0;
}

int RunFolderCommands(char* pszScratch, char* pszPath) {
  std::string sFolder = CurrentPlatformFolder(g_probeState->m_nMode);
  // The check leaves room for the NUL, since pszPath is a 260-byte buffer.
  if (sFolder.size() >= kPathBufferSize) {
    Diagnose("%s", texts::kDiagPathTooLong);
    return 0;
  }
  std::memcpy(pszPath, sFolder.c_str(), sFolder.size() + 1);

  // Any step that fails fails the folder: a folder that was not emptied,
  // made or marked holds someone else's files, and one whose copy failed is
  // partial, so its busy marker stays to say so.
  FolderCommand remove;
  // The steps run in a fixed order: remove the folder, make it, write the busy marker, copy, then
  // clear the marker.
  AppendWords(remove, texts::kRemovePrefix);
  AppendWhole(remove, sFolder);
  AppendWords(remove, texts::kFolderSuffix);
  if (RunAndReport(remove, texts::kDiagCommand) != 0) return 0;

  FolderCommand create;
  AppendWords(create, texts::kCreatePrefix);
  AppendWhole(create, sFolder);
  AppendWords(create, texts::kFolderSuffix);
  if (RunAndReport(create, texts::kDiagCommand) != 0) return 0;

  FolderCommand busy;
  AppendWords(busy, texts::kBusyPrefix);
  AppendWhole(busy, sFolder + texts::kInFolderSeparator);
  AppendWords(busy, texts::kFolderSuffix);
  if (RunAndReport(busy, texts::kDiagCommand) != 0) return 0;

  int nResult = CopyFromPlatformVolume(pszScratch, pszPath);
  if (nResult == 0) return 0;

  FolderCommand release;
  AppendWords(release, std::string(texts::kBusyPrefix) + texts::kBusyClosing);
  return RunAndReport(release, texts::kDiagCommand) == 0 ? nResult : 0;
}

int FetchPlatformFolder(char** ppszPath, char** ppszError) {
  *ppszPath = new char[kPathBufferSize]();
  // Started before the open request, so a volume present earlier cannot pass for the platform's.
  g_volumeWatch.Start();
  if (RunPlatformRequest(3, g_probeState) != 0) {
    g_volumeWatch.Close();
    *ppszError = NewErrorText();
    return 0;
  }
  // Request 3's window starts at reply byte 0, so bytes 5 and 6 are the handle, low first: 0x34,
  // 0x12 give 0x1234.
  g_probeState->m_nFolderHandle =
      static_cast<std::uint16_t>(g_probeState->m_abData[5] | g_probeState->m_abData[6] << 8);
  std::vector<char> scratch(kPathBufferSize, '\0');
  int nResult = RunFolderCommands(scratch.data(), *ppszPath);
  if (nResult == 0) Diagnose("%s", texts::kDiagCommandsFailed);
  // The folder is closed whether or not the commands succeeded.
  RunPlatformRequest(4, g_probeState);
  g_volumeWatch.Close();
  if (nResult == 0) *ppszError = NewErrorText();
  return nResult;
}

std::string GetOemIdentityString() {
  SmbiosReader reader;
  reader.Initialize();
  return reader.GetOemString();
}

namespace {

void ReleaseInterfaceObject() {
  // The session is released before the object is deleted. The null pointer lets
  // InitCallingInterface make a new one.
  if (!g_callingInterface) return;
  g_callingInterface->ReleaseSession();
  delete g_callingInterface;
  g_callingInterface = nullptr;
}

void NewProbeState(int nMode) {
  // Any earlier state is replaced, so no reply window carries over between probes.
  delete g_probeState;
  g_probeState = new ProbeState();
  g_probeState->m_nMode = nMode;
}

// Step 6 of the probe: the texts for the classified kind.
int ReadKindTexts(int nKind, char* pszClassifyError, PmInfo* pInfo) {
  char* pszText = nullptr;
  char* pszError = nullptr;
  int nReturn = 0;
  // Kind 0 sets status 1 and reads no text. Kind 1 reads text 2 only, and kinds 2 to 4 read text 1
  // and then text 2.
  if (nKind == 0) {
    pInfo->m_nStatus = 1;
    pInfo->m_nKind = 0;
  } else if (nKind == 1) {
    pInfo->m_nStatus = 0;
    pInfo->m_nKind = 1;
    if (ReadPlatformText2(&pszText, &pszError)) {
      pInfo->m_pszText2 = CopyIfNotEmpty(pszText);
    } else {
      pInfo->m_nStatus = -1;
      pInfo->m_pszError = CopyIfNotEmpty(pszError);
      Diagnose("%s", texts::kDiagText2Failed);
    }
  } else if (nKind >= 2 && nKind <= 4) {
    // A failed read in kind 2 or 3 reports kind 1, while kind 4 stays 4.
    int nFailedKind = nKind == 4 ? 4 : 1;
    if (!ReadPlatformText1(&pszText, &pszError)) {
      pInfo->m_nStatus = -1;
      pInfo->m_nKind = nFailedKind;
      pInfo->m_pszError = CopyIfNotEmpty(pszError);
      Diagnose("%s", texts::kDiagText1Failed);
    } else {
      pInfo->m_pszText1 = CopyIfNotEmpty(pszText);
      // Freed before the second read writes a new buffer into pszText.
      delete[] pszText;
      pszText = nullptr;
      if (!ReadPlatformText2(&pszText, &pszError)) {
        pInfo->m_nStatus = -1;
        pInfo->m_nKind = nFailedKind;
        pInfo->m_pszError = CopyIfNotEmpty(pszError);
        Diagnose("%s", texts::kDiagText2FailedKinds);
      } else {
        pInfo->m_pszText2 = CopyIfNotEmpty(pszText);
        pInfo->m_nStatus = 0;
        pInfo->m_nKind = nKind;
      }
    }
  } else {
    // Every other kind, such as -1 from a failed classification, ends here. It returns 1 only when
    // a classification error text is present to store.
    pInfo->m_nStatus = -1;
    pInfo->m_nKind = 0;
    if (pszClassifyError) {
      pInfo->m_pszError = CopyIfNotEmpty(pszClassifyError);
      nReturn = 1;
    }
    Diagnose(texts::kDiagUnclassified, nKind);
  }
  delete[] pszText;
  delete[] pszError;
  return nReturn;
}

// Step 7: the platform folder. A kind-3 platform whose folder cannot be had
// is reported as kind 2, which has no allow-flag file to check.
void FetchFolderInto(int nKind, PmInfo* pInfo) {
  char* pszPath = nullptr;
  char* pszError = nullptr;
  if (FetchPlatformFolder(&pszPath, &pszError)) {
    pInfo->m_pszPath = CopyIfNotEmpty(pszPath);
  } else {
    // A failed fetch turns kind 3 into kind 2.
    if (nKind == 3) {
      pInfo->m_nKind = 2;
      Diagnose("%s", texts::kDiagKind3NoFolder);
    }
    if (pszError) {
      // The folder's error replaces any error the text step stored.
      delete[] pInfo->m_pszError;
      pInfo->m_pszError = CopyIfNotEmpty(pszError);
      Diagnose(texts::kDiagFolderError, pszError);
    }
    Diagnose("%s", texts::kDiagFolderFailed);
  }
  delete[] pszPath;
  delete[] pszError;
}

}  // namespace

int GetPmInfo(int nMode, PmInfo** ppInfo) {
  NewProbeState(nMode);
  // The record is handed out before the interface starts, so even a failed start leaves the caller
  // a record that explains the failure.
  PmInfo* pInfo = NewRecord();
  if (ppInfo) *ppInfo = pInfo;
  if (!InitCallingInterface()) {
    pInfo->m_nStatus = -1;
    pInfo->m_nKind = 1;
    pInfo->m_pszError = CopyIfNotEmpty(texts::kProbeStartFailed);
    return 1;
  }
  char* pszClassifyError = nullptr;
  int nKind = ClassifyPlatform(&pszClassifyError);
  pInfo->m_bBlocked = QueryBlockedFlag();
  // The return value is ReadKindTexts's: 1 only when an unclassified kind came with an error text.
  int nReturn = ReadKindTexts(nKind, pszClassifyError, pInfo);
  // Kind -1 also fetches the folder, since only kind 0 skips it.
  if (nKind != 0) FetchFolderInto(nKind, pInfo);
  if (nKind >= 2) {
    std::string sName = GetOemIdentityString();
    // The name is stored even when empty, as a one-byte heap text.
    pInfo->m_pszName = CopyText(new char[sName.size() + 1], sName.c_str(), sName.size() + 1);
    if (sName.empty()) {
      Diagnose("%s", texts::kDiagNoOemName);
    } else {
      Diagnose(texts::kDiagOemName, sName.c_str(), sName.size());
    }
  }
  if (nKind >= 1) {
    // Read last because it overwrites the state's reply window.
    pInfo->m_bStateOk = QueryStateFlag();
    Diagnose(texts::kDiagStateFlag, pInfo->m_bStateOk ? 1 : 0);
  }
  ReleaseInterfaceObject();
  delete[] pszClassifyError;
  return nReturn;
}

// Returns the sink it replaces, so a caller can put it back.
ProbeDiagnosticSink SetProbeDiagnosticSink(ProbeDiagnosticSink pSink) { return g_pDiagnosticSink.exchange(pSink); }

void SetProbeDiagnosticsOnStandardError(bool bOn) { g_bDiagnosticsOnStandardError.store(bOn); }

bool IsCallingInterfaceAbsent(const PmInfo* pInfo) {
  // The interface counts as absent only when the record's error is exactly the start-failure text
  // that GetPmInfo stores.
  return pInfo && pInfo->m_pszError && std::strcmp(pInfo->m_pszError, texts::kProbeStartFailed) == 0;
}

bool ShutdownCallingInterface() {
  ReleaseInterfaceObject();
  return true;
}

// A classification-only probe in mode 0, with progress lines written to stdout. It returns -1 when
// the interface cannot start.
int GetPlatformKind() {
  NewProbeState(0);
  if (!InitCallingInterface()) return -1;
  std::fputs(texts::kOutKindStart, stdout);
  char* pszError = nullptr;
  int nKind = ClassifyPlatform(&pszError);
  std::printf(texts::kOutKind, nKind);
  ReleaseInterfaceObject();
  std::fputs(texts::kOutReleased, stdout);
  delete[] pszError;
  std::fputs(texts::kOutDone, stdout);
  std::fflush(stdout);
  return nKind;
}

// Runs no request and starts no interface. It reports status 0 and kind 1.
int GetDefaultPmInfo(int /*nMode*/, PmInfo** ppInfo) {
  PmInfo* pInfo = NewRecord();
  pInfo->m_nStatus = 0;
  pInfo->m_nKind = 1;
  if (ppInfo) *ppInfo = pInfo;
  return 0;
}

int ReleasePmInfoTexts(PmInfo* pInfo) {
  if (!pInfo) return 0;
  // Each freed pointer is nulled, so a second call frees nothing twice. The record itself stays in
  // the handed-out list.
  delete[] pInfo->m_pszText1;
  delete[] pInfo->m_pszPath;
  delete[] pInfo->m_pszError;
  pInfo->m_pszText1 = nullptr;
  pInfo->m_pszPath = nullptr;
  pInfo->m_pszError = nullptr;
  return 0;
}

void TruncateAtMarker(char* pszText) {
  if (!pszText) return;
  // The text is cut at the first occurrence of the marker. A text without the marker is left
  // whole.
  char* pMatch = std::strstr(pszText, texts::kTextEndMarker);
  if (pMatch) *pMatch = '\0';
}

}  // namespace sysmgmt
