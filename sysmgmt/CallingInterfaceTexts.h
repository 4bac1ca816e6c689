// The fixed texts of the calling interface, its transports, its service
// check and the services facade, named by role, so that every wording chosen
// for them stands in one place and is used once.
#pragma once

#include <cstdint>

namespace sysmgmt {
namespace texts {

// --- Registry ------------------------------------------------------------------
// The key whose mere presence switches on the diagnostics behaviour (log
// archive, transports opened at the first request).
constexpr const char* kDiagnosticsKeyPath = "SOFTWARE\\SysMgmt\\Diagnostics";
// The platform's component: registered when the key exists; its folder (for
// the loaded module) is the text of the folder value.
constexpr const char* kComponentKey = "SOFTWARE\\SysMgmt\\BiosInterface";
constexpr const char* kComponentFolderValue = "InstallPath";
// A value whose text says the helper was installed for good (no clean-up).
constexpr const char* kValueKey = "SOFTWARE\\SysMgmt\\BiosInterface\\Helper";
constexpr const char* kValueName = "Installed";
// The flag: set when the value is 4.
constexpr const char* kFlagKey = "SYSTEM\\CurrentControlSet\\Services\\BiosHelp";
constexpr const char* kFlagValueName = "Start";
constexpr std::uint32_t kFlagSetValue = 4;

// --- Services facade -------------------------------------------------------------
constexpr const char* kServicesSourceFile = "SystemServices.cpp";
constexpr const char* kHelperFileName = "biosifhelper";
constexpr const char* kCommandOpening = "\"";
constexpr const char* kSeparator = "/";
constexpr const char* kAcquireTail = "biosifhelper\" --load";
constexpr const char* kReleaseTail = "biosifhelper\" --unload";
constexpr std::uint32_t kHelperTimeoutMs = 300000;
constexpr const char* kFirstModuleFolder = "lib/";
constexpr const char* kSecondModuleFolder = "lib/extra/";
constexpr const char* kDefaultListingPattern = "./*.*";
constexpr const char* kListingPatternSuffix = "/*.*";
// A name pattern that, as on Windows, matches every name, dotted or not.
constexpr const char* kEveryNamePattern = "*.*";
constexpr const char* kSkippedEntry1 = ".";
constexpr const char* kSkippedEntry2 = "..";
constexpr std::uint32_t kRegistryStringStart = 1024;  // bytes offered at first, and added on each growth

// --- Transports -------------------------------------------------------------------
constexpr const char16_t* kTransportSourceFile = u"Transports.cpp";
constexpr const char* kModuleFileName = "libbioscallmod.so";
constexpr const char* kModuleEntryName = "BiosInterfaceCall";
constexpr const char16_t* kWmiNamespace = u"ROOT\\WMI";
constexpr const char16_t* kWmiClass = u"BiosCallInterface";
constexpr const char16_t* kWmiMethod = u"SendBiosRequest";
constexpr const char16_t* kWmiPathProperty = u"__RELPATH";
constexpr const char16_t* kWmiNameProperty = u"InstanceName";
constexpr const char16_t* kWmiParamRequestClass = u"RequestClass";
constexpr const char16_t* kWmiParamFlags = u"Flags";
constexpr const char16_t* kWmiParamReplySize = u"ReplyBufferSize";
constexpr const char16_t* kWmiParamSelector = u"Selector";
constexpr const char16_t* kWmiParamInputLength = u"InputDataLength";
constexpr const char16_t* kWmiParamInputData = u"InputData";
constexpr const char16_t* kWmiParamStatus = u"Status";
constexpr const char16_t* kWmiParamOutputLength = u"OutputDataLength";
constexpr const char16_t* kWmiParamOutputData = u"OutputData";
constexpr std::int32_t kWmiNextTimeoutMs = 2000;
// Reply statuses after which a request is not sent again.
constexpr std::uint8_t kFinalStatuses[] = {0, 1, 2, 3, 4, 5, 6, 8, 16, 193, 194, 199, 200, 201, 204, 206};
// The required service (exactly 7 characters).
constexpr const char* kServiceName = "BiosSvc";

// --- Calling interface ------------------------------------------------------------
constexpr const char16_t* kInterfaceSourceFile = u"CallingInterface.cpp";
constexpr const char16_t* kRequestSourceFile = u"RequestBuffer.cpp";
// The description file, in the library's folder.
constexpr const char* kDescriptionFileName = "/biosif.xml";
constexpr const char* kSectionAttribute = "name";
constexpr const char* kSectionValue = "BiosCall";
constexpr const char* kSettingAttempts = "RetryAttempts";
constexpr const char* kSetting1 = "ResponseTimeout";
constexpr const char* kSetting2 = "PollInterval";
constexpr const char* kSettingRetryDelay = "RetryDelay";
constexpr const char* kLoggerName = "BiosCallIf";
constexpr int kLoggerFileLevel = 5;
constexpr int kLoggerEchoLevel = 5;
// The library logger's two files, in the library's folder.
constexpr const char* kEchoLogName = "/smecho.log";
constexpr const char* kLogFileName = "/sysmgmt.log";

}  // namespace texts
}  // namespace sysmgmt
