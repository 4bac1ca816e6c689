// The Windows error numbers and result codes this program logs and acts on.
//
// The platform layer reports a failed call through the calling thread's last
// error (platform/errors/LastError.h) as one of these numbers, so that the program's
// log lines and decisions read the same as on Windows. Linux errno values are
// mapped onto them in one place (LastError.cpp).
#pragma once

#include <cstdint>

namespace platform {

// System error codes (the last error of a failed call).
constexpr std::uint32_t kErrorSuccess = 0;                  // the call succeeded
constexpr std::uint32_t kErrorFileNotFound = 2;             // no entry of that name
constexpr std::uint32_t kErrorPathNotFound = 3;             // a folder on the way is missing
constexpr std::uint32_t kErrorTooManyOpenFiles = 4;         // the process is out of file handles
constexpr std::uint32_t kErrorAccessDenied = 5;             // permission refused, or the entry is a folder
constexpr std::uint32_t kErrorInvalidHandle = 6;            // a null or closed handle was passed
constexpr std::uint32_t kErrorNotEnoughMemory = 8;          // memory exhausted
constexpr std::uint32_t kErrorInvalidData = 13;             // data read is malformed
constexpr std::uint32_t kErrorNoMoreFiles = 18;             // a folder search has no further entry
constexpr std::uint32_t kErrorWriteProtect = 19;            // the file system is read-only
constexpr std::uint32_t kErrorWriteFault = 29;              // what was written cannot be recorded
constexpr std::uint32_t kErrorGenFailure = 31;              // a failure the system gives no nearer reason for
constexpr std::uint32_t kErrorSharingViolation = 32;        // the entry is in use (busy)
constexpr std::uint32_t kErrorNotSupported = 50;            // the operation is not supported here
constexpr std::uint32_t kErrorBadNetPath = 53;              // a network path cannot be found
constexpr std::uint32_t kErrorFileExists = 80;              // a file of that name exists (create-new)
constexpr std::uint32_t kErrorInvalidParameter = 87;        // a bad argument
constexpr std::uint32_t kErrorDiskFull = 112;               // no room left on the device
constexpr std::uint32_t kErrorInsufficientBuffer = 122;     // the caller's buffer is too small
constexpr std::uint32_t kErrorInvalidName = 123;            // the name's syntax is wrong (empty, NUL)
constexpr std::uint32_t kErrorModNotFound = 126;            // a module cannot be found or loaded
constexpr std::uint32_t kErrorProcNotFound = 127;           // a module has no entry point of that name
constexpr std::uint32_t kErrorWaitNoChildren = 128;         // no child process to wait for
constexpr std::uint32_t kErrorDirNotEmpty = 145;            // the folder is not empty
constexpr std::uint32_t kErrorBusy = 170;                   // the resource is in use (a mount point, a folder
                                                            // another extraction holds)
constexpr std::uint32_t kErrorAlreadyExists = 183;          // an entry of that name exists
constexpr std::uint32_t kErrorBadExeFormat = 193;           // not a program this system can start
constexpr std::uint32_t kErrorFilenameExcedRange = 206;     // a name or path is too long
constexpr std::uint32_t kErrorBadFileType = 222;            // not a plain file (a link, folder, pipe or device)
constexpr std::uint32_t kErrorFileTooLarge = 223;           // the file is larger than allowed
constexpr std::uint32_t kErrorMoreData = 234;               // more data than the buffer holds
constexpr std::uint32_t kErrorDirectory = 267;              // the name is not a folder
constexpr std::uint32_t kErrorMrMidNotFound = 317;          // no message text for the code
constexpr std::uint32_t kErrorInvalidFlags = 1004;          // unknown flags or information type
constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;   // no service of that name
constexpr std::uint32_t kErrorIoDevice = 1117;              // an input/output error
constexpr std::uint32_t kErrorNoAssociation = 1155;         // nothing on this desktop opens the document
constexpr std::uint32_t kErrorTimeout = 1460;               // the time allowed ran out
constexpr std::uint32_t kErrorResourceDataNotFound = 1812;  // the file carries no resources
constexpr std::uint32_t kErrorResourceTypeNotFound = 1813;  // the file carries no resource of that type
constexpr std::uint32_t kErrorCantResolveFilename = 1921;   // a link loop or a link where none may be

// Registry status codes are system error codes too: kErrorSuccess,
// kErrorFileNotFound (no such key or value), kErrorAccessDenied (the profile
// refuses the access), kErrorMoreData (the value does not fit the buffer),
// kErrorInvalidHandle (a null or closed key).

// Result codes (HRESULT) of the signature check.
constexpr std::uint32_t kTrustProviderUnknown = 0x800B0001;    // no trust provider (no profile)
constexpr std::uint32_t kTrustSubjectNotTrusted = 0x800B0004;  // signed, but not trusted
constexpr std::uint32_t kTrustNoSignature = 0x800B0100;        // the file carries no signature

// Result codes (HRESULT) of the WMI message table.
constexpr std::uint32_t kWbemFailed = 0x80041001;            // generic failure
constexpr std::uint32_t kWbemNotFound = 0x80041002;          // object not found
constexpr std::uint32_t kWbemAccessDenied = 0x80041003;      // access denied
constexpr std::uint32_t kWbemTypeMismatch = 0x80041005;      // a value of the wrong type
constexpr std::uint32_t kWbemInvalidParameter = 0x80041008;  // invalid parameter
constexpr std::uint32_t kWbemNotSupported = 0x8004100C;      // feature or operation not supported
constexpr std::uint32_t kWbemInvalidNamespace = 0x8004100E;  // namespace not found
constexpr std::uint32_t kWbemInvalidClass = 0x80041010;      // class not found
constexpr std::uint32_t kWbemInvalidQuery = 0x80041017;      // query syntax is wrong
constexpr std::uint32_t kWbemTransportFailure = 0x80041015;  // the network transport failed
constexpr std::uint32_t kWbemInvalidMethod = 0x8004102E;     // the class has no method of that name

// A result code (HRESULT) that wraps a system error code (facility 7).
constexpr std::uint32_t kFacilityWin32Mask = 0xFFFF0000;
constexpr std::uint32_t kFacilityWin32Prefix = 0x80070000;

}  // namespace platform
