// The fixed texts of the preparation and applicability checks and of the
// SMBIOS table reader: the behavior and parameter names they compare with
// (they must agree with the package's command-line model, see
// resources/sample/cmdline.xml and docs/package-format.md), the support
// texts, the management-query names, and every log text, so the checks'
// vocabulary can be read in one place.
#pragma once

#include "runner/RunnerNames.h"

namespace checktext {

// --- names the checks compare with ---
constexpr const wchar_t* kCapabilityBehavior = runnername::kCapabilityBehavior;
// These are taken from runner/RunnerNames.h, so they point at the same text the runner uses and
// cannot drift from it.
constexpr const wchar_t* kHelpBehavior = runnername::kHelpBehavior;
constexpr const wchar_t* kUsageBehavior = runnername::kUsageBehavior;
// The two folder behaviors: their value is a folder, made a full path. They
// are also the two further behaviors a binding check never blocks, since
// neither installs anything.
constexpr const wchar_t* kExtractBehavior = runnername::kExtractBehavior;
constexpr const wchar_t* kDriverCopyBehavior = runnername::kDriverCopyBehavior;
// Its value is always the runner's own log file.
constexpr const wchar_t* kLogParameter = runnername::kLogFileParameter;
// Support texts of the model: the bit is set unconditionally, or when the
// installer model lists the name.
constexpr const char* kSupportAlways = "always";
// Both support texts are narrow char strings, unlike the wide names and log texts around them.
constexpr const char* kSupportListed = "listed";

// --- scope names ---
constexpr const wchar_t* kScopeValidateRequest = L"PackageRunner::ValidateRequest";
// Scope names are written as Class::Method; kScopeQueryOsInfo carries no class part.
constexpr const wchar_t* kScopeComputeMask = L"PackageRunner::ComputeCapabilityMask";
constexpr const wchar_t* kScopeCheckApplicability = L"PackageRunner::CheckApplicability";
constexpr const wchar_t* kScopeQueryOsInfo = L"QueryOsInfoWmi";
constexpr const wchar_t* kScopeGetOsBuildInfo = L"PackageRunner::GetOsBuildInfo";
constexpr const wchar_t* kScopeIsWithinLimit = L"PackageRunner::IsWithinLimit";
constexpr const wchar_t* kScopeReadFromWmi = L"SmbiosTable::ReadFromWmi";
constexpr const wchar_t* kScopeGetSystemId = L"SmbiosTable::GetSystemId";
constexpr const wchar_t* kScopeGetProductName = L"SmbiosTable::GetProductName";
constexpr const wchar_t* kScopeGetChassisType = L"SmbiosTable::GetChassisType";

// --- preparation step ---
constexpr const wchar_t* kBehaviorText = L"Behavior: ";
// Joined in order with the mask between them, kMaskText, kMaskHexText and kMaskCloseText read as
// "Capability mask: 5 (0x5)".
constexpr const wchar_t* kMaskText = L"Capability mask: ";
constexpr const wchar_t* kMaskHexText = L" (0x";
constexpr const wchar_t* kMaskCloseText = L")";
constexpr const wchar_t* kBehaviorUnsupportedText = L"Behavior not supported.";
constexpr const wchar_t* kBehaviorSupportedText = L"Behavior supported.";
// These two texts tell whether a failed applicability check blocks the run or is only logged.
constexpr const wchar_t* kCheckBindsText = L"Applicability check binds.";
constexpr const wchar_t* kCheckLogsText = L"Applicability check only logs.";
constexpr const wchar_t* kInvalidPathText = L"The folder cannot be made a full path.";
// It starts with a blank so it can follow a sentence that ends in a period. kSmbiosErrorJoinText
// has the same text but is a separate constant.
constexpr const wchar_t* kSystemErrorJoinText = L" The system reports: ";
constexpr const wchar_t* kParameterText = L"Parameter: ";
constexpr const wchar_t* kParameterUnsupportedText = L"Parameter not supported.";
// Joined in order, the three log-parameter pieces read "Log parameter takes the log: " before the
// value; each piece carries its own leading blank.
constexpr const wchar_t* kLogParameterText = L"Log parameter";
constexpr const wchar_t* kLogParameterTakesText = L" takes";
constexpr const wchar_t* kLogParameterValueText = L" the log: ";

// --- applicability check ---
constexpr const wchar_t* kNoDisplayDataText = L"No display data: the package cannot apply.";
constexpr const wchar_t* kVendorVersionText = L"Package vendor version: ";
constexpr const wchar_t* kCheckStartText = L"Checking the package against this system.";
constexpr const wchar_t* kNoSystemRecordsText = L"No system records: every system matches.";
constexpr const wchar_t* kSystemRecordsText = L"Reading the system id.";
constexpr const wchar_t* kNoSystemIdText = L"No system id in SMBIOS.";
// A narrow string, unlike its neighbours, with no trailing blank, so the digits follow it
// directly.
constexpr const char* kSystemIdPrefix = "0x";
constexpr const wchar_t* kSystemIdText = L"System id: ";
constexpr const wchar_t* kProductNameText = L"Product name: ";
// The three match texts frame one match with a second value in parentheses, as in "Matched: X
// (Y)".
constexpr const wchar_t* kSystemMatchText = L"Matched: ";
constexpr const wchar_t* kSystemMatchIdText = L" (";
constexpr const wchar_t* kSystemMatchCloseText = L")";
constexpr const wchar_t* kSystemResultText = L"System supported: ";
// These are the answers that follow the "supported: " result texts for the system, the operating
// system and the language.
constexpr const wchar_t* kYesText = L"yes";
constexpr const wchar_t* kNoText = L"no";
constexpr const wchar_t* kComFailedText = L"COM cannot be initialised for the system query: ";
constexpr const wchar_t* kOsCheckEndText = L"Operating-system check ends.";
constexpr const wchar_t* kOsVersionText = L"OS version and SP: ";
// There are three separators, two of them the same period, each its own constant, so one joint of
// the version line can change without the others.
constexpr const wchar_t* kOsVersionSeparatorA = L".";
constexpr const wchar_t* kOsVersionSeparatorB = L" ";
constexpr const wchar_t* kOsVersionSeparatorC = L".";
constexpr const wchar_t* kUnknownText = L"unknown";
constexpr const wchar_t* kOsQueryDoneText = L"Operating-system query done.";
constexpr const wchar_t* kOsResultText = L"Operating system supported: ";
constexpr const wchar_t* kLanguageText = L"User language: ";
constexpr const wchar_t* kLanguageResultText = L"Language supported: ";

// --- operating-system query and build helpers ---
constexpr const wchar_t* kLocatorFailedText = L"The WMI locator cannot be created: ";
constexpr const wchar_t* kConnectFailedText = L"The WMI namespace cannot be opened: ";
constexpr const wchar_t* kProxyFailedText = L"The WMI proxy security cannot be set: ";
constexpr const wchar_t* kOsQueryFailedText = L"The operating-system query failed: ";
// These are property names of the operating-system record. WmiObject::Get compares names as
// written, so a different letter case answers kWbemNotFound.
constexpr const wchar_t* kOsVersionProperty = L"Version";
constexpr const wchar_t* kOsServicePackMajorProperty = L"ServicePackMajorVersion";
constexpr const wchar_t* kOsServicePackMinorProperty = L"ServicePackMinorVersion";
constexpr const wchar_t* kOsBuildNumberProperty = L"BuildNumber";
// The build query has its own COM failure text, separate from kComFailedText and
// kSmbiosComFailedText, so the log tells which query could not start.
constexpr const wchar_t* kBuildComFailedText = L"COM cannot be initialised for the build query: ";
constexpr const wchar_t* kBuildQueryEndText = L"Build query ends.";
constexpr const wchar_t* kBuildReadText = L"Operating-system build and major version read.";
constexpr const wchar_t* kBuildVersionUnreadableText = L"The operating-system version has no major number.";
constexpr const wchar_t* kBadLimitText = L"Bad build limit: ";

// --- SMBIOS table through WMI ---
constexpr const wchar_t* kSmbiosReadText = L"Reading the SMBIOS table.";
// These progress texts follow each step of the management-query sequence in Wmi.h: COM start,
// locator, connection, proxy security, enumeration, Next, Get and release.
constexpr const wchar_t* kSmbiosComFailedText = L"COM cannot be initialised for the SMBIOS read: ";
constexpr const wchar_t* kSmbiosLocatorText = L"Creating the WMI locator.";
constexpr const wchar_t* kSmbiosComReleasedText = L"COM released.";
constexpr const wchar_t* kSmbiosConnectText = L"Opening the WMI namespace.";
constexpr const wchar_t* kSmbiosProxyText = L"Setting the WMI proxy security.";
constexpr const wchar_t* kSmbiosEnumText = L"Enumerating the SMBIOS tables.";
constexpr const wchar_t* kSmbiosEnumFailedText = L"The SMBIOS tables cannot be enumerated: ";
constexpr const wchar_t* kSmbiosNextText = L"Taking the first table object.";
constexpr const wchar_t* kSmbiosWaitText = L"Waiting without time limit.";
constexpr const wchar_t* kSmbiosReturnedText = L"Objects returned: ";
constexpr const wchar_t* kSmbiosGetText = L"Reading the table property.";
constexpr const wchar_t* kSmbiosCopiedText = L"Table copied.";
// Unlike the failure texts around it, this one has no trailing ": ".
constexpr const wchar_t* kSmbiosWrongTypeText = L"Wrong data type";
constexpr const wchar_t* kSmbiosReleaseText = L"Releasing the WMI objects.";
constexpr const wchar_t* kSmbiosDoneText = L"SMBIOS read done.";
constexpr const wchar_t* kSmbiosExceptionText = L"SMBIOS read failed.";
constexpr const wchar_t* kWalkText = L"Walking the SMBIOS structures.";
// Read in sequence, these give "Structure type: 0x..., handle: 0x...", each ending in 0x so the
// hex digits follow directly.
constexpr const wchar_t* kStructureTypeText = L"Structure type: 0x";
constexpr const wchar_t* kStructureHandleText = L", handle: 0x";
constexpr const wchar_t* kNextStructureText = L"Next structure.";
constexpr const wchar_t* kDamagedTableText = L"The table ends inside a structure.";
constexpr const wchar_t* kStructureNotFoundText = L"SMBIOS structure not found.";
constexpr const wchar_t* kOemFoundText = L"OEM structure found.";
constexpr const wchar_t* kOemLongText = L"Extended system id possible.";
constexpr const wchar_t* kOemShortText = L"Short OEM structure.";
// It ends in 0x like kChassisTypeText, so the id follows as hex digits with no blank.
constexpr const wchar_t* kSmbiosSystemIdText = L"SMBIOS system id: 0x";
constexpr const wchar_t* kSystemInfoFoundText = L"System information found.";
constexpr const wchar_t* kSystemInfoShortText = L"Structure too short.";
constexpr const wchar_t* kSystemInfoLongText = L"Reading the product name.";
// These are three separate product-name outcomes: no string index, a string that is not there, and
// a string longer than the buffer.
constexpr const wchar_t* kNoProductNameText = L"No product name string.";
constexpr const wchar_t* kProductNameMissingText = L"Product name string missing.";
constexpr const wchar_t* kProductNameTooLongText = L"Product name too long for buffer.";
constexpr const wchar_t* kSmbiosErrorJoinText = L" The system reports: ";
// The chassis texts follow the same found, long and short pattern as the OEM texts above them.
constexpr const wchar_t* kChassisFoundText = L"Chassis structure found.";
constexpr const wchar_t* kChassisLongText = L"Chassis type field present.";
constexpr const wchar_t* kChassisShortText = L"Short chassis structure.";
constexpr const wchar_t* kChassisTypeText = L"Chassis type: 0x";

}  // namespace checktext
