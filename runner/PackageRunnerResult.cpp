/*
 * Turns a finished run's state into its outcome and answers the command line's side requests.
 * ChooseResultKey picks a result key from the run's flags or from the installer description's
 * exit-code table. LookupResult maps that key through the behavior catalog to an exit code and a
 * category, and GetResultKind reduces the category to a kind and logs the code. The other members
 * decide whether usage text is shown, collect help entries by capability mask, log version data,
 * open the log or extract folder, and write the behavior command list to stdout or a file.
 */
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/Convert.h"
#include "common/FileVersion.h"
#include "common/OsVersion.h"
#include "common/PathHelpers.h"
#include "common/FileSystemSafety.h"
#include "common/FileSystemSafetyCodes.h"
#include "common/Trace.h"
#include "package/BehaviorCatalog.h"
#include "package/InstallerDescription.h"
#include "package/PackageInfo.h"
#include "platform/system/PrivateFiles.h"
#include "platform/system/WholeFiles.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"
#include "platform/text/TextCodec.h"
#include "runner/PackageRunner.h"
#include "runner/RunnerNames.h"
#include "runner/RunnerTexts.h"

using namespace runnertext;
using namespace runnername;

namespace {

// Both the help and the usage behavior count as asking for help.
bool IsHelpBehavior(const std::wstring& sBehavior) { return sBehavior == kHelpBehavior || sBehavior == kUsageBehavior; }

// Whether a capability-bit text names a bit set in the mask (bit n mod 32).
bool IsBitSet(std::uint32_t dwMask, const std::string& strBit) {
  int nBit = 0;
  ParseValue(strBit, nBit);
  // The cast comes before the modulo, so "33" tests bit 1 and "-1" becomes 4294967295, which tests
  // bit 31.
  unsigned nPosition = static_cast<unsigned>(nBit) % 32u;
  return (dwMask >> nPosition) & 1u;
}

}  // namespace

// The checks run in priority order, so a busy or interrupted run is a failure even when the
// command line was also invalid. An empty result means no key was found, and LookupResult then
// falls back to a reverse lookup by exit code.
std::string PackageRunner::ChooseResultKey() {
  // Nothing ran, or the run was stopped: a failure whatever else is known.
  if (m_bPackageBusy || m_nInterruptSignal != 0) return kFailureKey;
  if (m_bCommandLineInvalid || m_behavior.empty()) return kInvalidRequestKey;
  if (m_bUnsupported) return kUnsupportedKey;
  if (m_bNotApplicable) return kNotApplicableKey;
  if (m_bExtractFailed || m_bInvalidPath || m_bLaunchFailed || m_bRunFailed) return kFailureKey;
  // Without a description there is no exit-code table, so the key stays empty.
  if (!m_pInstallerDescription) return std::string();
  std::string strCode;
  // The installer's exit code is looked up as text; 3010 becomes "3010".
  AppendValue(strCode, m_nExitCode);
  return m_pInstallerDescription->GetExitCodeResult(strCode);
}

int PackageRunner::LookupResult() {
  TraceScope trace(runnerscope::kLookupResult, GetTraceSinks());
  // The capability behavior returns the mask itself as the exit status, so a mask with bit 31 set
  // comes out as a negative int.
  if (m_behavior == kCapabilityBehavior) {
    m_resultCategory = kCapabilityCategory;
    return static_cast<int>(ComputeCapabilityMask());
  }
  std::string strKey = ChooseResultKey();
  std::wstring sCategory = ToWide(strKey);
  // In marker form, either of the two replaced keys is reported under the marker-form key.
  if (m_bMarkerForm && (sCategory == kMarkerReplacedKeyA || sCategory == kMarkerReplacedKeyB)) {
    strKey = kMarkerFormKey;
    sCategory = ToWide(strKey);
  }
  std::string strCodeText;
  if (!strKey.empty()) {
    strCodeText = LookupCode(strKey);
  } else {
    // With no key, the raw exit code is kept as the code text, and the catalog is asked which key
    // gives that text.
    AppendValue(strCodeText, m_nExitCode);
    if (m_pBehaviorCatalog) strKey = m_pBehaviorCatalog->ReverseLookupReferenceText(strCodeText);
    sCategory = ToWide(strKey);
  }
  trace.Log(kLevelAlways, kResultKeyText + sCategory);
  // If even the reverse lookup finds nothing, the default key's code is used.
  if (strKey.empty()) {
    trace.Log(kLevelError, kNoResultKeyText + sCategory);
    strKey = kDefaultKey;
    strCodeText = LookupCode(strKey);
  }
  int nCode = 0;
  ParseValue(strCodeText, nCode);
  // Without a catalog the category is empty, which the check below turns into a failure.
  m_resultCategory = m_pBehaviorCatalog ? ToWide(m_pBehaviorCatalog->LookupAttributePair(strKey)) : std::wstring();
  // The exit status, the console line and the dialog's result all follow
  // this one decision: only a key whose category is a success or a restart
  // has succeeded. Anything else (a failure, a key the table lacks or gives
  // no category) has failed, and a failure never exits 0, whatever code the
  // table gives it: a caller that reads only the status would take it for
  // an install that worked.
  if (m_resultCategory != kSuccessCategory && m_resultCategory != kRebootCategory) {
    m_resultCategory = kFailureCategory;
    // For example, a key whose table code is "0" but whose category is not success is reported as
    // kFailureWithoutCodeResult instead of 0.
    if (nCode == 0) {
      nCode = kFailureWithoutCodeResult;
      trace.Log(kLevelError, kFailureWithoutCodeText + ToWide(strKey) + kFailureCodeUsedText + std::to_wstring(nCode));
    }
  }
  return nCode;
}

std::string PackageRunner::LookupCode(const std::string& strKey) {
  return m_pBehaviorCatalog ? m_pBehaviorCatalog->LookupReferenceText(strKey) : std::string();
}

// Returns 1 for success, 2 for restart and 0 otherwise. It runs LookupResult first, so
// m_resultCategory is set by that call.
int PackageRunner::GetResultKind() {
  TraceScope trace(runnerscope::kGetResultKind, GetTraceSinks());
  int nCode = LookupResult();
  int nKind = 0;
  if (m_resultCategory == kSuccessCategory) {
    nKind = 1;
  } else if (m_resultCategory == kRebootCategory) {
    nKind = 2;
  } else {
    // Every other category, the capability one included, is recorded and logged as failure.
    m_resultCategory = kFailureCategory;
  }
  CString strLine;
  // The code is logged in decimal and in hex through a uint32 cast, so -1 shows as FFFFFFFF.
  strLine.Format(L"%s%d%s%X%s", kExitCodeText, nCode, kExitCodeHexText, static_cast<std::uint32_t>(nCode),
                 kExitCodeCloseText);
  trace.Log(kLevelAlways, strLine);
  trace.Log(kLevelAlways, kCategoryText + m_resultCategory);
  return nKind;
}

bool PackageRunner::IsInteractiveBehavior() { return m_behavior == kInteractiveBehavior; }

bool PackageRunner::IsUsageRequested() {
  TraceScope trace(runnerscope::kIsUsageRequested, GetTraceSinks());
  // Only the first true reason is logged and returns true; the reasons after it are not checked.
  const std::pair<bool, const wchar_t*> reasons[] = {
      {m_bCommandLineInvalid, kUsageInvalidText},
      {m_behavior.empty(), kUsageNoBehaviorText},
      {m_bUnsupported, kUsageUnsupportedText},
      {m_bInvalidPath, kUsageInvalidPathText},
  };
  for (const auto& reason : reasons) {
    if (!reason.first) continue;
    trace.Log(kLevelAlways, std::wstring(reason.second));
    return true;
  }
  trace.Log(kLevelTrace, std::wstring(kUsageCheckText));
  bool bWanted = IsHelpBehavior(m_behavior);
  trace.Log(kLevelTrace, std::wstring(bWanted ? kUsageWantedText : kUsageNotWantedText));
  return bWanted;
}

bool PackageRunner::IsLegacyWindows() { return IsPreVistaWindows(); }

void PackageRunner::PrintHelp(CList<HelpEntry>& helpEntries) {
  TraceScope trace(runnerscope::kPrintHelp, GetTraceSinks());
  std::uint32_t dwMask = ComputeCapabilityMask();
  if (!m_pBehaviorCatalog) return;
  trace.Log(kLevelTrace, std::wstring(kHelpBehaviorsText));
  for (const Behavior& behavior : m_pBehaviorCatalog->GetBehaviors()) {
    // A behavior without a capability bit is listed only if it is help or usage; a parameter
    // without one is never listed.
    bool bTaken = behavior.GetCapabilityBit().empty() ? IsHelpBehavior(ToWide(behavior.GetName()))
                                                      : IsBitSet(dwMask, behavior.GetCapabilityBit());
    HelpEntry entry;
    // An entry is added only when the catalog has help data for that name.
    if (bTaken && m_pBehaviorCatalog->GetHelpData(behavior.GetName(), entry)) helpEntries.AddTail(entry);
  }
  trace.Log(kLevelTrace, std::wstring(kHelpParametersText));
  for (const Parameter& parameter : m_pBehaviorCatalog->GetParameters()) {
    if (parameter.GetCapabilityBit().empty() || !IsBitSet(dwMask, parameter.GetCapabilityBit())) continue;
    HelpEntry entry;
    if (m_pBehaviorCatalog->GetHelpData(parameter.GetName(), entry)) helpEntries.AddTail(entry);
  }
}

bool PackageRunner::GetProgramName(CString& strName) {
  std::wstring sName;
  if (!GetModuleNameWithoutExtension(nullptr, sName)) return false;
  // The name is the module's file name without its extension, followed by kProgramNameSuffix.
  strName = sName + kProgramNameSuffix;
  return true;
}

void PackageRunner::LogVersionInfo() {
  TraceScope trace(runnerscope::kLogVersionInfo, GetTraceSinks());
  std::wstring sPath;
  GetModulePath(nullptr, sPath);
  wchar_t szVersion[1024] = {};
  GetFileVersionString(sPath.c_str(), szVersion);
  trace.Log(kLevelAlways, std::wstring(kFileVersionText) + szVersion);
  std::string strReleaseId = m_pPackageInfo ? m_pPackageInfo->GetReleaseId() : std::string();
  trace.Log(kLevelAlways, kReleaseIdText + ToWide(strReleaseId));
}

bool PackageRunner::ViewLog() {
  TraceScope trace(runnerscope::kViewLog, GetTraceSinks());
  // If the log file itself cannot be opened, the folder that holds it is opened in the folder
  // viewer instead. The result is true if either attempt succeeds.
  bool bShown = ShellOpen(m_logFilePath.c_str(), nullptr, kOpenVerb);
  trace.Log(kLevelTrace, std::wstring(bShown ? kShownText : kNotShownText));
  if (!bShown) {
    std::wstring sFolder = m_logFilePath;
    if (RemoveFileSpec(sFolder)) bShown = ShellOpen(kFolderViewer, sFolder.c_str(), nullptr);
  }
  trace.Log(kLevelTrace, std::wstring(bShown ? kShownText : kNotShownText));
  return bShown;
}

bool PackageRunner::OpenExtractedFolder() {
  TraceScope trace(runnerscope::kOpenExtractedFolder, GetTraceSinks());
  bool bShown = ShellOpen(kFolderViewer, m_extractFolder.c_str(), nullptr);
  trace.Log(kLevelTrace, std::wstring(bShown ? kShownText : kNotShownText));
  return bShown;
}

bool PackageRunner::IsListCommandsRequested() { return m_switches.count(kListCommandsSwitch) != 0; }

void PackageRunner::WriteCommandList() {
  const std::wstring& sTarget = m_switches[kListCommandsSwitch];
  if (!m_pInstallerDescription) return;
  const std::string strList = m_pInstallerDescription->BehaviorCommandList();
  // An empty switch value means the list goes to standard output instead of a file.
  if (sTarget.empty()) {
    std::fwrite(strList.data(), 1, strList.size(), stdout);
    std::fflush(stdout);
    return;
  }
  // Opened as the log file is: its folders walked without a link, the file
  // never through one, and only a plain file of this user's taken. A list
  // asked for and not written is a failed request, said as such.
  platform::SetLastError(platform::kErrorSuccess);
  // Records the target and reason, then sets m_bRunFailed, which makes ChooseResultKey return the
  // failure key.
  auto failed = [&](const char* pReason) {
    TraceScope trace(runnerscope::kWriteCommandList, GetTraceSinks());
    m_commandListFailure = sTarget + kListReasonJoinText + platform::Utf8ToWide(pReason);
    trace.Log(kLevelError, kListNotWrittenText + m_commandListFailure);
    m_bRunFailed = true;
  };
  std::wstring sPath, sName;
  // The target must resolve to a folder and a non-empty file name. The folder is then opened and
  // held, and the file is opened for appending relative to it.
  if (!GetFullPathAndFileName(sTarget, sPath, sName) || sName.empty() || !RemoveFileSpec(sPath)) {
    return failed(FileOpenReason(errno));
  }
  platform::HeldFolder folder;
  if (OpenFileFolder(sPath, folder) != kFsSuccess) return failed(FileOpenReason(errno));
  const platform::UniqueFd file = platform::OpenAppendFileAt(folder, sName, kLogFileMode, true, nullptr);
  if (!file) return failed(FileOpenReason(errno));
  // A write that fails after the open is reported with the errno text.
  if (!platform::WriteAllBytes(file.Get(), strList.data(), strList.size())) failed(std::strerror(errno));
}
