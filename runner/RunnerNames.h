// The names the runner shares with the package descriptions: behavior
// roles, switch and parameter keys, the ids asked of the installer model,
// result keys and result categories. A package's command-line model must use
// these names (docs/package-format.md lists them); the runner compares
// behavior names exactly and option names in lower case.
#pragma once

namespace runnername {

// Behavior roles.
constexpr const wchar_t* kInteractiveBehavior = L"interact";
constexpr const wchar_t* kHelpBehavior = L"help";
constexpr const wchar_t* kUsageBehavior = L"usage";
constexpr const wchar_t* kCapabilityBehavior = L"capabilities";
constexpr const wchar_t* kExtractBehavior = L"extract";
constexpr const wchar_t* kSilentBehavior = L"silent";
// Copies the package's driver folder to its value instead of installing.
constexpr const wchar_t* kDriverCopyBehavior = L"drivers";
// The behavior of a marker-form command line; the command-line model needs
// no behavior of this name.
constexpr const wchar_t* kMarkerBehavior = L"passthru";

// Switches taken out or checked before matching (option names, lower case).
constexpr const wchar_t* kDebugSwitch = L"debug";
constexpr const wchar_t* kFreshSwitch = L"r";
constexpr const wchar_t* kForceSwitch = L"f";
constexpr const wchar_t* kListCommandsSwitch = L"list";
// Ids asked of the installer model before the two switches are kept.
constexpr const char* kFreshGroupId = "fresh";
constexpr const char* kForceListedId = "force";

// Parameters.
constexpr const wchar_t* kLogFileParameter = L"logfile";
constexpr const wchar_t* kInstallerLogParameter = L"instlog";

// Result keys of the command-line model's result table.
constexpr const char* kInvalidRequestKey = "invalid";
constexpr const char* kUnsupportedKey = "unsupported";
constexpr const char* kNotApplicableKey = "notapplicable";
constexpr const char* kFailureKey = "fail";
constexpr const char* kDefaultKey = "fail";
// In the marker form a request the runner could not take (invalid or
// unsupported) is reported as a plain failure, never as something else.
constexpr const char* kMarkerFormKey = "fail";
constexpr const wchar_t* kMarkerReplacedKeyA = L"unsupported";
constexpr const wchar_t* kMarkerReplacedKeyB = L"invalid";
// The result code of a failure whose key the table gives no code, or 0: a
// failure never exits 0. Outside the codes a package usually gives, beside
// the program's own statuses (app/ExitStatus.h).
constexpr int kFailureWithoutCodeResult = 252;

// Result categories. The kind texts choose the result kind: 1 success,
// 2 restart needed, anything else becomes the failure kind 0.
constexpr const wchar_t* kCapabilityCategory = L"CAPS";
constexpr const wchar_t* kSuccessCategory = L"SUCCESS";
constexpr const wchar_t* kRebootCategory = L"REBOOT";
constexpr const wchar_t* kFailureCategory = L"FAILURE";

}  // namespace runnername
