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
// The name of the value read under kComponentKey. The doubled backslashes in these key paths are
// C++ escapes, each one a single separator.
constexpr const char* kComponentFolderValue = "InstallPath";
// A value whose text says the helper was installed for good (no clean-up).
constexpr const char* kValueKey = "SOFTWARE\\SysMgmt\\BiosInterface\\Helper";
// kValueKey lies one level below kComponentKey, so both sit under the same branch.
constexpr const char* kValueName = "Installed";
// The flag: set when the value is 4.
constexpr const char* kFlagKey = "SYSTEM\\CurrentControlSet\\Services\\BiosHelp";
// The name of the number read under kFlagKey and compared with kFlagSetValue.
constexpr const char* kFlagValueName = "Start";
constexpr std::uint32_t kFlagSetValue = 4;

// --- Services facade -------------------------------------------------------------
constexpr const char* kServicesSourceFile = "SystemServices.cpp";
// A bare name with no folder or extension; kSeparator joins it to a folder.
constexpr const char* kHelperFileName = "biosifhelper";
// The same text as kServicesSourceFile in UTF-16, so the two must change together.
constexpr const char16_t* kServicesSourceFileWide = u"SystemServices.cpp";
constexpr const char* kSeparator = "/";
// The two helper options, one for each direction.
constexpr const char* kHelperLoadOption = "--load";
constexpr const char* kHelperUnloadOption = "--unload";
// Takes two texts, in order: what was refused, then the reason.
constexpr const char* kLogNotTrusted = "refused %s: %s";
// Ends in a space so that the refused text can follow it directly.
constexpr const char* kLogNotTrustedShort = "refused: ";
// 300000 ms is 300 seconds, which is five minutes.
constexpr std::uint32_t kHelperTimeoutMs = 300000;
// Each folder ends in "/", so a file name such as kModuleFileName can be appended directly; the
// second folder lies inside the first.
constexpr const char* kFirstModuleFolder = "lib/";
constexpr const char* kSecondModuleFolder = "lib/extra/";
// Lists the current directory.
constexpr const char* kDefaultListingPattern = "./*.*";
constexpr const char* kListingPatternSuffix = "/*.*";
// A name pattern that, as on Windows, matches every name, dotted or not.
constexpr const char* kEveryNamePattern = "*.*";
// A listing's own entry and its parent entry, which a walk must skip so that it does not loop.
constexpr const char* kSkippedEntry1 = ".";
constexpr const char* kSkippedEntry2 = "..";
constexpr std::uint32_t kRegistryStringStart = 1024;  // bytes offered at first, and added on each growth

// --- Transports -------------------------------------------------------------------
constexpr const char16_t* kTransportSourceFile = u"Transports.cpp";
// Uses the shared-object convention of a "lib" prefix and a ".so" suffix.
constexpr const char* kModuleFileName = "libbioscallmod.so";
constexpr const char* kModuleEntryName = "BiosInterfaceCall";
// After escaping, the namespace path reads ROOT\WMI.
constexpr const char16_t* kWmiNamespace = u"ROOT\\WMI";
constexpr const char16_t* kWmiClass = u"BiosCallInterface";
constexpr const char16_t* kWmiMethod = u"SendBiosRequest";
// __RELPATH is the WMI system property that holds an instance's relative path.
constexpr const char16_t* kWmiPathProperty = u"__RELPATH";
constexpr const char16_t* kWmiNameProperty = u"InstanceName";
// The parameter names of kWmiMethod. WMI matches parameters by name, so each must equal the name
// in the class definition.
constexpr const char16_t* kWmiParamRequestClass = u"RequestClass";
constexpr const char16_t* kWmiParamFlags = u"Flags";
constexpr const char16_t* kWmiParamReplySize = u"ReplyBufferSize";
constexpr const char16_t* kWmiParamSelector = u"Selector";
constexpr const char16_t* kWmiParamInputLength = u"InputDataLength";
constexpr const char16_t* kWmiParamInputData = u"InputData";
constexpr const char16_t* kWmiParamStatus = u"Status";
constexpr const char16_t* kWmiParamOutputLength = u"OutputDataLength";
constexpr const char16_t* kWmiParamOutputData = u"OutputData";
// 2000 ms, which is two seconds.
constexpr std::int32_t kWmiNextTimeoutMs = 2000;
// Reply statuses after which a request is not sent again.
constexpr std::uint8_t kFinalStatuses[] = {0, 1, 2, 3, 4, 5, 6, 8, 16, 193, 194, 199, 200, 201, 204, 206};
// The required service (exactly 7 characters).
constexpr const char* kServiceName = "BiosSvc";

// --- Calling interface ------------------------------------------------------------
constexpr const char16_t* kInterfaceSourceFile = u"CallingInterface.cpp";
// A UTF-16 source name, like the other wide source-file names.
constexpr const char16_t* kRequestSourceFile = u"RequestBuffer.cpp";
// The description file, in the library's folder.
constexpr const char* kDescriptionFileName = "/biosif.xml";
// Combined with kSectionValue, this makes an element carrying name="BiosCall" count as the
// section.
constexpr const char* kSectionAttribute = "name";
constexpr const char* kSectionValue = "BiosCall";
// These are element names, and XML names are case-sensitive, so an element named retryattempts
// would not be found.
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

// --- Log lines --------------------------------------------------------------------
constexpr const char* kLogRequestOfBytesRefused = "request of %d bytes refused";
constexpr const char* kLogReplyOfBytesRefused = "reply of %d bytes refused";
constexpr const char* kLogResultPresent = "result present";
constexpr const char* kLogRegistryCheckEmptySubkey = "registry check: empty subkey";
// These texts end in ": " or a space so that a key or value name can follow them directly.
constexpr const char* kLogRegistryCheckKeyNotOpened = "registry check: key not opened: ";
constexpr const char* kLogRegistryCheckKeyOpened = "registry check: key opened: ";
constexpr const char* kLogRegistryNumberKeyNotOpened = "registry number: key not opened: ";
constexpr const char* kLogRegistryNumberNoValue = "registry number: no value ";
constexpr const char* kLogRegistryNumberNotANumber = "registry number: not a number: ";
constexpr const char* kLogRegistryNumberValueNotRead = "registry number: value not read: ";
constexpr const char* kLogRegistryNumber = "registry number: ";
constexpr const char* kLogFlagTryingTheBitView = "flag: trying the 64-bit view";
constexpr const char* kLogFlagSet = "flag set";
// Ends with ": " so that the command text follows.
constexpr const char* kLogCommandStillRunningAtItsTime = "command still running at its time-out, ended: ";
constexpr const char* kLogProgramFolderOutOfMemory = "program folder: out of memory";
constexpr const char* kLogLoadingModule = "loading module ";
constexpr const char* kLogModulePath = "module path ";
constexpr const char* kLogModuleLoaded = "module loaded";
constexpr const char* kLogHelperNotFound = "helper not found";
constexpr const char* kLogHelperIn = "helper in ";
constexpr const char* kLogHelperNotAcquired = "helper not acquired";
// Takes the module name (%s), then an unsigned error number (%u).
constexpr const char* kLogModuleNotLoadedError = "module %s not loaded, error %u";
constexpr const char* kLogEntryPointNotFoundError = "entry point not found, error %u";
constexpr const char* kLogNegativeReplyLengthRefused = "negative reply length refused";
// %d is the length before it was cut.
constexpr const char* kLogReplyLengthCutToTheBlock = "reply length %d cut to the block";
constexpr const char* kLogRequestOfBytesDoesNotFit = "request of %d bytes does not fit the module block";
// Takes two unsigned numbers: the module's answer first, then the error number.
constexpr const char* kLogModuleAnsweredError = "module answered %u, error %u";
constexpr const char* kLogComponentRuntime = "component runtime";
constexpr const char* kLogProcessSecuritySetAlready = "process security set already";
constexpr const char* kLogProcessSecurity = "process security";
constexpr const char* kLogLocator = "locator";
constexpr const char* kLogConnection = "connection";
constexpr const char* kLogProxySecurity = "proxy security";
constexpr const char* kLogClassObject = "class object";
constexpr const char* kLogInstances = "instances";
constexpr const char* kLogNextInstance = "next instance";
constexpr const char* kLogTheClassHasNoInstance = "the class has no instance";
constexpr const char* kLogPath = "path";
constexpr const char* kLogName = "name";
constexpr const char* kLogTheInstancePathIsNotA = "the instance path is not a text";
constexpr const char* kLogConnected = "connected";
constexpr const char* kLogRequestLengthRefused = "request length %d refused";
constexpr const char* kLogMethod = "method";
constexpr const char* kLogPut = "put";
constexpr const char* kLogMethodCall = "method call";
constexpr const char* kLogStatus = "status";
constexpr const char* kLogStatusIsNotANumber = "status is not a number";
// %02x prints at least two lowercase hexadecimal digits; for example status 5 gives "status 0x05"
// and 193 gives "status 0xc1".
constexpr const char* kLogStatusX = "status 0x%02x";
// The data byte count comes first, then the reply length; for example 12 and 8 give "12 data bytes
// exceed the reply length 8".
constexpr const char* kLogDataBytesExceedTheReplyLength = "%d data bytes exceed the reply length %d";
constexpr const char* kLogDataArrayDoesNotHoldBytes = "data array does not hold %d bytes";
// Takes the status first, then the number of attempts left.
constexpr const char* kLogStatusXAttemptsLeft = "status 0x%02x, %d attempts left";
// Takes two texts: the request first, then the reply.
constexpr const char* kLogRequestReply = "request [%s] reply [%s]";
constexpr const char* kLogTransportForOsCode = "transport for os code %d";
constexpr const char* kLogTransportNotOpened = "transport not opened";
constexpr const char* kLogServiceCheckEnds = "service check ends";
constexpr const char* kLogServiceCheckGone = "service check gone";
constexpr const char* kLogServiceManagerNotOpenedError = "service manager not opened, error %u";
constexpr const char* kLogServiceNotOpenedError = "service %s not opened, error %u";
constexpr const char* kLogServiceStatusNotReadError = "service status not read, error %u";
constexpr const char* kLogServiceIsStopped = "service %s is stopped";
// Takes nine unsigned numbers, and the arguments must come in the order the labels give.
constexpr const char* kLogCheckPointControlsStateProcessFlags =
    "check point %u, controls %u, state %u, process %u, flags %u, service exit %u, type %u, wait hint %u, exit %u";
constexpr const char* kLogShuttingDown = "shutting down";
constexpr const char* kLogInitialize = "initialize";
constexpr const char* kLogEnter = "enter";
constexpr const char* kLogLeave = "leave";
constexpr const char* kLogServiceCheckFailed = "service check failed: %d";
constexpr const char* kLogInitializeDone = "initialize done: %s";
constexpr const char* kLogNoRequest = "no request";
constexpr const char* kLogDispatchResult = "dispatch result %d";
// %llu expects an unsigned long long argument, such as the 64-bit thread key.
constexpr const char* kLogNewSessionForThread = "new session for thread %llu";
constexpr const char* kLogNoTransport = "no transport";
constexpr const char* kLogDescriptionFileNotFound = "description file %s not found";
// The single %s is the path of the description file.
constexpr const char* kLogDescriptionFileNotTrusted =
    "description file not read, another user could have changed it: %s";
constexpr const char* kLogDescriptionFileDoesNotParse = "description file %s does not parse";
constexpr const char* kLogDescriptionHasNoRootElement = "description has no root element";
constexpr const char* kLogDescriptionHasNoSection = "description has no section";
constexpr const char* kLogNoDescriptionFor = "no description for %s";
constexpr const char* kLogNoSectionFor = "no section for %s";
// %s is the setting's element name, for example RetryAttempts.
constexpr const char* kLogSettingOutOfRange = "setting %s out of range";
constexpr const char* kLogSettingNotFound = "setting %s not found";

constexpr const char* kLogNoResult = "no result";
constexpr const char* kLogFlagNotSet = "flag not set";
// Joins a name to its value with a space on each side, for example "RetryAttempts = 3".
constexpr const char* kLogValueSeparator = " = ";
constexpr const char* kLogNoDataCount = "no data count; reply length kept";
// Takes the step's name (%s), then a code printed with %04x as at least four hexadecimal digits;
// for example 0x1f gives "0x001f".
constexpr const char* kLogStepFailed = "%s failed: 0x%04x";
constexpr const char16_t* kWmiStepFunction = u"WmiTransport";
constexpr const char* kLogOpen = "open";
constexpr const char* kLogNotOpen = "not open";
constexpr const char* kLogNoDescription = "no description; the shared settings apply";

}  // namespace texts
}  // namespace sysmgmt
