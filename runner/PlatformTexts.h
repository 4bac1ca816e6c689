// The fixed texts of the platform query and the AutoPlay suppression around
// it: the AutoPlay key and value, the module folder's suffix, the status
// texts and the log lines, kept together so their wording is seen at once.
#pragma once

namespace platformtext {

// The current user's AutoPlay setting; 1 switches AutoPlay off.
constexpr const wchar_t* kAutoPlayKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";
constexpr const wchar_t* kAutoPlayValueName = L"DisableAutoplay";

// Appended to the probe folder for the module search folder.
constexpr const wchar_t* kProbeModuleSubfolder = L"/bin";

// The status of the probe's answer.
constexpr const wchar_t* kStatusAnswered = L"OK";
constexpr const wchar_t* kStatusFailed = L"ERR";

// Log lines.
constexpr const wchar_t* kModuleFolderSetText = L"Module search folder set to the probe folder for the platform query";
constexpr const wchar_t* kQueryFailedText = L"Platform query failed; no platform state";
constexpr const wchar_t* kQueryAnsweredText = L"Platform query answered";
constexpr const wchar_t* kStepFailedText = L"A step of the platform probe failed: ";
constexpr const wchar_t* kNameText = L"Platform name: ";
constexpr const wchar_t* kDetailText = L"Platform folder: ";
constexpr const wchar_t* kStateTakenText = L"Platform state taken";
constexpr const wchar_t* kSaveFailedText = L"AutoPlay key cannot be opened; nothing saved";
constexpr const wchar_t* kDisableFailedText = L"AutoPlay not switched off";
constexpr const wchar_t* kRestoreWriteFailedText = L"AutoPlay setting cannot be written back";
constexpr const wchar_t* kRestoreOpenFailedText = L"AutoPlay key not reopened";

}  // namespace platformtext

namespace platformscope {

constexpr const wchar_t* kQueryPmInfo = L"PackageRunner::QueryPmInfo";
constexpr const wchar_t* kSaveAutoPlay = L"SaveAutoPlay";
constexpr const wchar_t* kDisableAutoPlay = L"DisableAutoPlay";
constexpr const wchar_t* kRestoreAutoPlay = L"RestoreAutoPlay";

}  // namespace platformscope
