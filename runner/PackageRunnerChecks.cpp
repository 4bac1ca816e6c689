// The preparation step: capability mask, support of the behavior and its
// parameters, the applicability check against this system, the folder
// behaviors' full paths and the log parameter; and the operating-system
// build helpers of the payload run.
#include <cstdint>
#include <cwctype>

#include "common/Convert.h"
#include "common/ErrorText.h"
#include "common/PathHelpers.h"
#include "common/Trace.h"
#include "package/BehaviorCatalog.h"
#include "package/InstallerDescription.h"
#include "package/PackageInfo.h"
#include "platform/windows/Com.h"
#include "platform/errors/LastError.h"
#include "platform/windows/Locale.h"
#include "platform/text/NumberText.h"
#include "runner/CheckTexts.h"
#include "runner/OsQuery.h"
#include "runner/PackageRunner.h"
#include "runner/SmbiosTable.h"

using namespace checktext;

namespace {

// Bits 0 to 15 are set in every mask before any behavior or parameter adds its own, so a
// capability bit in that range always passes HasCapability; a mask built with no catalog is
// exactly 0xFFFF.
constexpr std::uint32_t kAlwaysSetBits = 0xFFFF;
// The product name buffer's size, passed to GetProductName together with the buffer so the read
// stays inside it.
constexpr std::size_t kProductNameSize = 250;

// The mask position of a capability-bit text; -1 when the text is empty or
// names no bit of the mask.
int CapabilityPosition(const std::string& sBit) {
  if (sBit.empty()) return -1;
  int nBit = 31;
  ParseValue(sBit, nBit);
  // Empty text returns -1 before any parsing; otherwise a parsed value outside 0 to 31 gives -1,
  // so "5" gives 5 while "32" or "-1" gives -1 and that entry adds no bit to the mask.
  return nBit < 0 || nBit > 31 ? -1 : nBit;
}

// The support test of a behavior or parameter: its bit text (0 when empty or
// not a number), cut to the mask's 32 positions.
bool HasCapability(std::uint32_t dwMask, const std::string& sBit) {
  int nBit = 0;
  ParseValue(sBit, nBit);
  // Unlike CapabilityPosition, nothing is rejected here: the position wraps modulo 32, so "48"
  // tests bit 16 and "-1" tests bit 31. Empty or unread text tests bit 0, which kAlwaysSetBits
  // sets, so a behavior with no bit text passes.
  return ((dwMask >> (static_cast<unsigned>(nBit) & 31u)) & 1u) != 0;
}

// Whether a binding check leaves the request alone: the queries, and what
// installs nothing.
bool IsExemptFromBinding(const std::wstring& sBehavior, bool bExtraction) {
  // The dialog's extraction is exempt whatever the behavior's name is.
  if (bExtraction) return true;
  for (const wchar_t* pName :
       {kCapabilityBehavior, kHelpBehavior, kUsageBehavior, kExtractBehavior, kDriverCopyBehavior}) {
    if (sBehavior == pName) return true;
  }
  return false;
}

// These behaviors take a folder as their value, which ResolveFolderValue turns into a full path.
bool IsFolderBehavior(const std::wstring& sBehavior) {
  return sBehavior == kExtractBehavior || sBehavior == kDriverCopyBehavior;
}

template <typename TText>
TText UpperCase(TText sText) {
  // Each character is widened to wint_t, upper-cased with towupper and cast back, so the same code
  // serves the narrow hex text and the wide language codes.
  for (auto& c : sText) c = static_cast<typename TText::value_type>(std::towupper(static_cast<wint_t>(c)));
  return sText;
}

std::wstring MaskLine(std::uint32_t dwMask) {
  // The decimal part is signed: a mask of 0x8000FFFF prints as -2147418113 beside its hex form.
  return kMaskText + std::to_wstring(static_cast<std::int32_t>(dwMask)) + kMaskHexText +
         platform::WideHexText(dwMask, true) + kMaskCloseText;
}

}  // namespace

std::uint32_t PackageRunner::ComputeCapabilityMask() {
  TraceScope trace(kScopeComputeMask, GetTraceSinks());
  std::uint32_t dwMask = kAlwaysSetBits;
  if (!m_pBehaviorCatalog) return dwMask;
  for (const Behavior& behavior : m_pBehaviorCatalog->GetBehaviors()) {
    int nBit = CapabilityPosition(behavior.GetCapabilityBit());
    if (nBit < 0) continue;
    const std::string sSupport = behavior.GetSupport();
    // Support "always" sets the bit unconditionally; "listed" sets it only when the installer
    // description supports a pack group of the behavior's name; any other support value leaves it
    // clear. Entries sharing a bit just OR it in again.
    if (sSupport == kSupportAlways || (sSupport == kSupportListed && m_pInstallerDescription &&
                                       m_pInstallerDescription->IsPackGroupSupported(behavior.GetName())))
      dwMask |= 1u << nBit;
  }
  for (const Parameter& parameter : m_pBehaviorCatalog->GetParameters()) {
    int nBit = CapabilityPosition(parameter.GetCapabilityBit());
    if (nBit < 0) continue;
    const std::string sSupport = parameter.GetSupport();
    // Parameters are looked up with IsListed rather than the pack-group test used for behaviors.
    if (sSupport == kSupportAlways || (sSupport == kSupportListed && m_pInstallerDescription &&
                                       m_pInstallerDescription->IsListed(parameter.GetName())))
      dwMask |= 1u << nBit;
  }
  return dwMask;
}

void PackageRunner::ValidateRequest(bool bExtraction) {
  TraceScope trace(kScopeValidateRequest, GetTraceSinks());
  trace.Log(kLevelAlways, kBehaviorText + m_behavior);
  // With no behavior nothing is checked, and IsRequestRefused still refuses the request through
  // the empty behavior.
  if (m_behavior.empty()) return;
  const std::uint32_t dwMask = ComputeCapabilityMask();
  trace.Log(kLevelAlways, MaskLine(dwMask));
  // An unsupported behavior ends validation before the applicability check, the folder value and
  // the parameters.
  if (!ValidateBehaviorSupport(trace, dwMask)) return;
  // The check binds only when the behavior is not exempt, package information is loaded and its
  // flag is set; otherwise its result is only logged.
  const bool bBinding = !IsExemptFromBinding(m_behavior, bExtraction) && m_pPackageInfo && m_pPackageInfo->GetFlag();
  trace.Log(kLevelTrace, std::wstring(bBinding ? kCheckBindsText : kCheckLogsText));
  // A request validated again (the dialog's extraction after its install
  // was refused) is judged afresh.
  m_bNotApplicable = !CheckApplicability() && bBinding;
  // Only a binding check that could not be made keeps its step error; a plain mismatch leaves
  // m_failedStepError alone.
  if (m_bNotApplicable && m_applicabilityMiss == ApplicabilityMiss::CheckFailed) KeepStepError();
  // An unresolved folder stops here, so the parameters are not validated and the log parameter is
  // not filled in.
  if (IsFolderBehavior(m_behavior) && !ResolveFolderValue(trace)) return;
  ValidateParameters(trace, dwMask);
}

bool PackageRunner::ValidateBehaviorSupport(TraceScope& trace, std::uint32_t dwMask) {
  std::string sBit;
  if (m_pBehaviorCatalog) {
    for (const Behavior& behavior : m_pBehaviorCatalog->GetBehaviors()) {
      if (ToWide(behavior.GetName()) == m_behavior) {
        sBit = behavior.GetCapabilityBit();
        break;
      }
    }
  }
  m_bUnsupported = !HasCapability(dwMask, sBit);
  if (m_bUnsupported) {
    trace.Log(kLevelError, std::wstring(kBehaviorUnsupportedText));
    return false;
  }
  trace.Log(kLevelTrace, std::wstring(kBehaviorSupportedText));
  return true;
}

bool PackageRunner::ResolveFolderValue(TraceScope& trace) {
  std::wstring sFullPath, sFileName;
  // Recorded before the value is overwritten: an empty value means the option named no folder at
  // all.
  m_bFolderMissing = m_behaviorValue.empty();
  const bool bResolved = GetFullPathAndFileName(m_behaviorValue, sFullPath, sFileName);
  // Read at once, before the logging below can change the last error.
  const std::uint32_t dwError = platform::GetLastError();
  // On failure the value is cleared, so no later step can use the unresolved text.
  m_behaviorValue = bResolved ? sFullPath : std::wstring();
  m_bInvalidPath = !bResolved;
  if (bResolved) return true;
  static const std::wstring sJoin = kSystemErrorJoinText;
  std::wstring sLine = kInvalidPathText, sError;
  // The system's words are appended only when a text exists for the error code.
  if (GetSystemErrorText(dwError, sError)) sLine += sJoin + sError;
  trace.Log(kLevelError, sLine);
  return false;
}

void PackageRunner::ValidateParameters(TraceScope& trace, std::uint32_t dwMask) {
  bool bLogGiven = false;
  if (!m_parameters.empty() && m_pBehaviorCatalog) {
    for (const Parameter& parameter : m_pBehaviorCatalog->GetParameters()) {
      const std::wstring sName = ToWide(parameter.GetName());
      // Given parameters the catalog does not know are skipped here without any check.
      if (m_parameters.find(sName) == m_parameters.end()) continue;
      trace.Log(kLevelAlways, kParameterText + sName);
      m_bUnsupported = !HasCapability(dwMask, parameter.GetCapabilityBit());
      // The first unsupported parameter returns at once, so the log parameter is not set.
      if (m_bUnsupported) {
        trace.Log(kLevelError, std::wstring(kParameterUnsupportedText));
        return;
      }
      if (sName == kLogParameter) {
        bLogGiven = true;
        // Whatever value the user gave the log parameter is replaced by the runner's own log file
        // path.
        m_parameters[sName] = m_logFilePath;
        trace.Log(kLevelAlways,
                  std::wstring(kLogParameterText) + kLogParameterTakesText + kLogParameterValueText + m_logFilePath);
      }
    }
  }
  // The log parameter always ends up carrying the runner's log path, even when the user did not
  // give it.
  if (!bLogGiven) m_parameters[kLogParameter] = m_logFilePath;
}

bool PackageRunner::CheckApplicability() {
  TraceScope trace(kScopeCheckApplicability, GetTraceSinks());
  ForgetTraceError();
  // Set first so that every early return below leaves the miss as CheckFailed.
  m_applicabilityMiss = ApplicabilityMiss::CheckFailed;
  if (!m_pPackageInfo) {
    trace.Log(kLevelError, std::wstring(kNoDisplayDataText));
    return false;
  }
  trace.Log(kLevelAlways, kVendorVersionText + ToWide(GetVendorVersion()));
  trace.Log(kLevelTrace, std::wstring(kCheckStartText));
  bool bSystemMatch = false;
  // A false return (no system id, COM not initialised) means the check was not made, not that it
  // failed to match.
  if (!CheckSystemId(trace, bSystemMatch)) return false;
  OsDetail matchedOs;
  bool bOsMatch = false;
  if (!CheckOperatingSystem(trace, matchedOs, bOsMatch)) return false;
  // Languages are compared only with the matched operating-system record's list; without one,
  // CheckLanguage reports no match.
  const bool bLanguageMatch = CheckLanguage(trace, bOsMatch ? &matchedOs : nullptr);
  // An error a check logged on the way (an SMBIOS structure it could not
  // read for the log) is not why the package does not apply.
  m_applicabilityMiss = !bSystemMatch     ? ApplicabilityMiss::System
                        : !bOsMatch       ? ApplicabilityMiss::OperatingSystem
                        : !bLanguageMatch ? ApplicabilityMiss::Language
                                          : ApplicabilityMiss::None;
  // The first miss in order wins: a system that matches with a wrong operating system and wrong
  // language gives OperatingSystem.
  return m_applicabilityMiss == ApplicabilityMiss::None;
}

bool PackageRunner::CheckSystemId(TraceScope& trace, bool& bMatch) {
  const std::vector<SystemDetail> vSystems = m_pPackageInfo->GetSystemDetails();
  // With no system records the package restricts no system, so every system matches.
  if (vSystems.empty()) {
    trace.Log(kLevelTrace, std::wstring(kNoSystemRecordsText));
    bMatch = true;
    return true;
  }
  trace.Log(kLevelTrace, std::wstring(kSystemRecordsText));
  SmbiosTable table;
  std::uint32_t dwId = 0;
  if (!table.GetSystemId(dwId)) {
    trace.Log(kLevelError, std::wstring(kNoSystemIdText));
    return false;
  }
  // A record's id matches in either form, the bare upper-case hex or the same with
  // kSystemIdPrefix.
  const std::string sIdText = UpperCase(platform::HexText(dwId));
  const std::string sPaddedId = kSystemIdPrefix + sIdText;
  trace.Log(kLevelAlways, kSystemIdText + ToWide(sPaddedId));
  char szProductName[kProductNameSize] = {};
  // The product name is only logged and takes no part in the match.
  if (table.GetProductName(szProductName, kProductNameSize))
    trace.Log(kLevelAlways, kProductNameText + ToWide(std::string(szProductName)));
  bMatch = FindSystemId(trace, vSystems, sIdText, sPaddedId);
  trace.Log(kLevelAlways, kSystemResultText + std::wstring(bMatch ? kYesText : kNoText));
  // True even without a match, because the check itself was made.
  return true;
}

bool PackageRunner::FindSystemId(TraceScope& trace, const std::vector<SystemDetail>& vSystems,
                                 const std::string& sIdText, const std::string& sPaddedId) {
  for (const SystemDetail& system : vSystems) {
    for (std::size_t i = 0; i < system.m_vSystemIds.size(); ++i) {
      const std::string& sId = system.m_vSystemIds[i];
      if (sId != sIdText && sId != sPaddedId) continue;
      // Descriptions pair with ids by index; an id with no description at its index logs an empty
      // one.
      const std::string sDescription =
          i < system.m_vSystemDescriptions.size() ? system.m_vSystemDescriptions[i] : std::string();
      trace.Log(kLevelAlways,
                kSystemMatchText + ToWide(sDescription) + kSystemMatchIdText + ToWide(sId) + kSystemMatchCloseText);
      return true;
    }
  }
  return false;
}

bool PackageRunner::CheckOperatingSystem(TraceScope& trace, OsDetail& matchedOs, bool& bMatch) {
  const std::vector<OsDetail> vRecords = m_pPackageInfo->GetOsDetails();
  // COM is initialised for each check and uninitialised at the end only when this call succeeded.
  platform::HResult hr = platform::CoInitializeEx(nullptr, platform::kCoInitApartmentThreaded);
  if (platform::Failed(hr)) {
    trace.Log(kLevelError, kComFailedText + GetWmiErrorMessage(hr));
    trace.Log(kLevelTrace, std::wstring(kOsCheckEndText));
    return false;
  }
  bMatch = false;
  std::string sVersion, sBuild;
  int nServicePackMajor = 0, nServicePackMinor = 0;
  if (QueryOsInfoWmi(sVersion, nServicePackMajor, nServicePackMinor, sBuild)) {
    const std::vector<int> vNumbers = SplitToInts(sVersion, '.');
    // A version without two plain numbers names no system a record can hold.
    const int nMajor = vNumbers.size() >= 2 ? vNumbers[0] : -1;
    const int nMinor = vNumbers.size() >= 2 ? vNumbers[1] : -1;
    trace.Log(kLevelAlways, kOsVersionText + std::to_wstring(nMajor) + kOsVersionSeparatorA + std::to_wstring(nMinor) +
                                kOsVersionSeparatorB + std::to_wstring(nServicePackMajor) + kOsVersionSeparatorC +
                                std::to_wstring(nServicePackMinor));
    for (const OsDetail& record : vRecords) {
      // Records with major or minor -1 never match, and neither does an unknown system version.
      if (nMajor < 0 || record.m_nMajorVersion == -1 || record.m_nMinorVersion == -1) continue;
      if (record.m_nMajorVersion == nMajor && record.m_nMinorVersion == nMinor &&
          nServicePackMajor >= record.m_nServicePackMajor) {
        matchedOs = record;
        bMatch = true;
        break;
      }
    }
  } else {
    // A failed query is a non-match, yet the check still counts as made.
    trace.Log(kLevelAlways, std::wstring(kOsVersionText) + kUnknownText);
  }
  trace.Log(kLevelTrace, std::wstring(kOsQueryDoneText));
  platform::CoUninitialize();
  trace.Log(kLevelAlways, kOsResultText + std::wstring(bMatch ? kYesText : kNoText));
  return true;
}

bool PackageRunner::CheckLanguage(TraceScope& trace, const OsDetail* pMatchedOs) {
  std::wstring sLanguage;
  bool bMatch = false;
  // The language is compared only when it was read and an operating system matched; otherwise it
  // is logged as unknown.
  if (GetLocaleString(platform::kLocaleUserDefault, platform::kLocaleSIso639LangName, sLanguage) && pMatchedOs) {
    sLanguage = UpperCase(sLanguage);
    trace.Log(kLevelAlways, kLanguageText + sLanguage);
    for (const std::string& sCode : pMatchedOs->m_vLanguages) {
      if (UpperCase(ToWide(sCode)) == sLanguage) {
        bMatch = true;
        break;
      }
    }
  } else {
    trace.Log(kLevelAlways, std::wstring(kLanguageText) + kUnknownText);
  }
  trace.Log(kLevelAlways, kLanguageResultText + std::wstring(bMatch ? kYesText : kNoText));
  return bMatch;
}

void PackageRunner::GetOsBuildInfo(std::string& sBuild, int& nMajor) {
  TraceScope trace(kScopeGetOsBuildInfo, GetTraceSinks());
  platform::HResult hr = platform::CoInitializeEx(nullptr, platform::kCoInitApartmentThreaded);
  if (platform::Failed(hr)) {
    trace.Log(kLevelError, kBuildComFailedText + GetWmiErrorMessage(hr));
    trace.Log(kLevelTrace, std::wstring(kBuildQueryEndText));
    return;
  }
  std::string sVersion;
  int nServicePackMinor = 0;
  // The query first writes the service pack's major number into nMajor, which the version parse
  // then overwrites.
  if (QueryOsInfoWmi(sVersion, nMajor, nServicePackMinor, sBuild)) {
    // The major number replaces the service pack the query put there; a
    // version without one leaves the major version unknown.
    if (!ParseDecimal(SplitVersionText(sVersion, '.').front(), nMajor)) {
      nMajor = -1;
      trace.Log(kLevelAlways, std::wstring(kBuildVersionUnreadableText));
    }
    trace.Log(kLevelAlways, std::wstring(kBuildReadText));
  }
  // When the query fails, sBuild and nMajor are left as the query left them.
  platform::CoUninitialize();
}

bool PackageRunner::IsWithinLimit(int nValue, int nLimit) {
  TraceScope trace(kScopeIsWithinLimit, GetTraceSinks());
  // -1 means no limit and is never reached; any other negative is logged as bad. A value of 22000
  // against a limit of 19041 is within it.
  if (nLimit == -1) return false;
  if (nLimit < 0) {
    trace.Log(kLevelAlways, kBadLimitText + std::to_wstring(nLimit));
    return false;
  }
  return nValue >= nLimit;
}

int PackageRunner::GetBaseOsBuildNumber(InstallerDescription* pInstallerDescription, std::vector<int>& vBuildNumbers) {
  // -2 when there is no installer description; otherwise the description's own answer.
  return pInstallerDescription ? pInstallerDescription->GetBaseOsBuildNumber(vBuildNumbers) : -2;
}

bool PackageRunner::IsRequestRefused() const {
  // Each flag is set by a different step (the parser, ValidateBehaviorSupport or
  // ValidateParameters, the binding check, ResolveFolderValue); any one refuses.
  return m_bCommandLineInvalid || m_behavior.empty() || m_bUnsupported || m_bNotApplicable || m_bInvalidPath;
}
