// The fixed texts of the start-up's platform checks: the chassis line, the
// service check's key and box, the platform checks' log lines, the boxes'
// captions and the allow-flag file, kept together so their wording is seen
// at a glance. The boxes' own texts for a blocked, not-ready or disallowed
// platform are strings 189, 171 and 170 of the string table.
#pragma once

namespace startuptext {

// The chassis class.
constexpr const wchar_t* kNoChassisText = L"No chassis type in the SMBIOS table: not a client";
constexpr const wchar_t* kChassisFormat = L"Chassis type byte 0x%02X, enclosure type %u: %s computer";
constexpr const wchar_t* kClientWord = L"client";
constexpr const wchar_t* kNotClientWord = L"other";

// The service whose start type is checked, under HKEY_LOCAL_MACHINE: the one
// the platform probe's calling interface needs.
constexpr const wchar_t* kServiceKeyPath = L"SYSTEM\\CurrentControlSet\\Services\\BiosSvc";
constexpr const wchar_t* kServiceStartValue = L"Start";
constexpr unsigned kServiceDisabled = 4;
constexpr const wchar_t* kServiceDisabledText =
    L"The management service is disabled; the platform checks may not get answers";
constexpr const wchar_t* kServiceBoxText = L"A system service that this update needs is disabled. The update goes on.";
constexpr const wchar_t* kServiceBoxCaption = L"Service warning";

// The platform checks.
constexpr const char* kProbeFolder = "/usr/lib/sysmgmt";
constexpr const wchar_t* kNotClientText = L"Not a client computer: the platform is checked";
constexpr const wchar_t* kChecksText = L"Platform checks: blocked flag, then the platform's state";
constexpr const wchar_t* kBlockedText = L"The platform is blocked; update ends";
constexpr const wchar_t* kBlockedFlagText = L"Platform blocked";
constexpr const wchar_t* kBlockedBoxCaption = L"Update not allowed";
constexpr const wchar_t* kProbeNoAnswerText = L"The platform probe gave no answer";
constexpr const wchar_t* kQueryFailedText =
    L"The platform state cannot be read; the state and allow checks are skipped";
constexpr const wchar_t* kStateReadText = L"Platform state read";
constexpr const wchar_t* kStateDecidesText = L"The state flag and the platform kind decide the run";
constexpr const wchar_t* kKind0Text = L"Platform kind 0";
constexpr const wchar_t* kKind1Text = L"Platform kind 1";
constexpr const wchar_t* kKind2Text = L"Platform kind 2, caption: its name";
constexpr const wchar_t* kKind3Text = L"Platform kind 3, caption: its name";
constexpr const char* kKind0CaptionNarrow = "Update";
constexpr const char* kKind1CaptionNarrow = "System";

// String-table ids of the boxes' texts.
constexpr unsigned kNotAllowedStringId = 170;
constexpr unsigned kNotReadyStringId = 171;
constexpr unsigned kBlockedStringId = 189;
constexpr const wchar_t* kNotReadyText = L"The platform is not ready; ends";
constexpr const wchar_t* kAllowedText = L"The platform allows the update";
constexpr const wchar_t* kNotAllowedText = L"No allow flag for the update; ends";
constexpr const wchar_t* kAllowFileNotTrustedText = L"The allow flag is not read, another user could have changed it: ";

// The allow-flag file in the platform's folder: <allow><install>yes</install></allow>.
constexpr const wchar_t* kAllowFileName = L"/allow.xml";
constexpr const char* kAllowPrefix = "a";
constexpr const char* kAllowQuery = "/allow/install";
constexpr const char* kAllowValue = "yes";

// Message boxes shown as text go into the log under this scope.
constexpr const wchar_t* kScopeMessageBox = L"MessageBox";
constexpr const wchar_t* kScopeIsClientChassis = L"UpdateApp::IsClientChassis";
constexpr const wchar_t* kScopeCheckService = L"UpdateApp::CheckServiceStartType";
constexpr const wchar_t* kScopeReadRegistryDword = L"UpdateApp::ReadRegistryDword";
constexpr const wchar_t* kScopeIsBlocked = L"UpdateApp::IsBlockedByPmInfo";
constexpr const wchar_t* kScopeIsAllowed = L"UpdateApp::IsAllowed";

}  // namespace startuptext
