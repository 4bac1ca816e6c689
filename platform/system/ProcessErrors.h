// The Windows error numbers that the process stand-ins report, so that the
// callers log and return the numbers a Windows build would show.
#pragma once

#include <cstdint>

namespace platform {
namespace process_error {

constexpr std::uint32_t kSuccess = 0;       // ERROR_SUCCESS: started, or request accepted
constexpr std::uint32_t kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND: no such program or document
constexpr std::uint32_t kPathNotFound =
    3;  // ERROR_PATH_NOT_FOUND: a folder on the program's path is missing or no folder
constexpr std::uint32_t kAccessDenied = 5;       // ERROR_ACCESS_DENIED: not executable or not permitted
constexpr std::uint32_t kNotEnoughMemory = 8;    // ERROR_NOT_ENOUGH_MEMORY: no memory, or arguments too long
constexpr std::uint32_t kGenFailure = 31;        // ERROR_GEN_FAILURE: any other start failure
constexpr std::uint32_t kSharingViolation = 32;  // ERROR_SHARING_VIOLATION: the program file is open for writing
constexpr std::uint32_t kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER: empty program path, or no process to ask
constexpr std::uint32_t kBadExeFormat = 193;     // ERROR_BAD_EXE_FORMAT: not a program this system can run
constexpr std::uint32_t kFilenameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE: a path too long
constexpr std::uint32_t kStillActive = 259;      // STILL_ACTIVE: the exit code of a program still running
constexpr std::uint32_t kDirectory = 267;        // ERROR_DIRECTORY: the working folder is not a folder
constexpr std::uint32_t kNoAssociation = 1155;   // ERROR_NO_ASSOCIATION: nothing on this desktop opens the document

}  // namespace process_error
}  // namespace platform
