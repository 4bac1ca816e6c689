/*
 * Supplies fixed message texts for error codes through a subset of FormatMessage. Two tables map
 * codes to texts ending in a CR LF pair: one for system error codes and one used only when the
 * caller names a module that IsWmiMessageModule accepts. FormatMessage picks a text, then copies
 * it either into the caller's wide buffer or into memory it allocates with malloc, which the
 * caller returns through LocalFree. Language and insert arguments are not read; the text is copied
 * as it stands.
 */
#include "platform/windows/SystemMessages.h"

#include <cstdlib>
#include <cwchar>

#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"

namespace platform {
namespace {

// One code and its wide text; the texts are string literals, so pointers returned by Lookup stay
// valid for the program's life.
struct MessageText {
  std::uint32_t nCode;
  const wchar_t* pText;
};

const MessageText kSystemTexts[] = {
    {kErrorSuccess, L"The operation completed successfully.\r\n"},
    {kErrorFileNotFound, L"The file cannot be found.\r\n"},
    {kErrorPathNotFound, L"The path cannot be found.\r\n"},
    {kErrorTooManyOpenFiles, L"Too many files are open.\r\n"},
    {kErrorAccessDenied, L"Access is denied.\r\n"},
    {kErrorInvalidHandle, L"The handle is invalid.\r\n"},
    {kErrorNotEnoughMemory, L"Not enough memory is available for this operation.\r\n"},
    {kErrorInvalidData, L"The data is invalid.\r\n"},
    {kErrorNoMoreFiles, L"There are no more files.\r\n"},
    {kErrorWriteProtect, L"The file system is read-only.\r\n"},
    {kErrorWriteFault, L"The system cannot write to the specified device.\r\n"},
    {kErrorGenFailure, L"A device attached to the system is not functioning.\r\n"},
    {kErrorSharingViolation, L"The file is being used by another process.\r\n"},
    {kErrorNotSupported, L"The request is not supported.\r\n"},
    {kErrorBadNetPath, L"The network path was not found.\r\n"},
    {kErrorFileExists, L"The file exists.\r\n"},
    {kErrorInvalidParameter, L"The parameter is incorrect.\r\n"},
    {kErrorDiskFull, L"There is not enough space on the disk.\r\n"},
    {kErrorInsufficientBuffer, L"The data area passed to a system call is too small.\r\n"},
    {kErrorInvalidName, L"The file name, folder name or volume label syntax is incorrect.\r\n"},
    {kErrorModNotFound, L"The specified module could not be found.\r\n"},
    {kErrorWaitNoChildren, L"There are no child processes to wait for.\r\n"},
    {kErrorDirNotEmpty, L"The directory is not empty.\r\n"},
    {kErrorBusy, L"The requested resource is in use.\r\n"},
    {kErrorBadFileType, L"The entry is not a plain file.\r\n"},
    {kErrorFileTooLarge, L"The file size exceeds the limit allowed.\r\n"},
    {kErrorTimeout, L"This operation returned because the timeout period expired.\r\n"},
    {kErrorAlreadyExists, L"Cannot create a file when that file already exists.\r\n"},
    {kErrorBadExeFormat, L"The file is not a program or a script with a #! line.\r\n"},
    {kErrorFilenameExcedRange, L"The file name or extension is too long.\r\n"},
    {kErrorMoreData, L"More data is available.\r\n"},
    {kErrorDirectory, L"The directory name is invalid.\r\n"},
    {kErrorMrMidNotFound, L"No message text exists for this code.\r\n"},
    {kErrorInvalidFlags, L"Invalid flags.\r\n"},
    {kErrorNoAssociation,
     L"No program opens this file here: the desktop's opener (xdg-open) is not installed "
     L"or has nothing for this kind of file.\r\n"},
    {kErrorIoDevice, L"The request could not be performed because of an I/O device error.\r\n"},
    {kErrorResourceDataNotFound, L"The file carries no resources.\r\n"},
    {kErrorResourceTypeNotFound, L"The resource type cannot be found in the file.\r\n"},
    {kErrorCantResolveFilename, L"The name of the file cannot be resolved by the system.\r\n"},
    {kTrustProviderUnknown, L"No trust provider is available to verify this file.\r\n"},
    {kTrustSubjectNotTrusted, L"The subject is not trusted for the specified action.\r\n"},
    {kTrustNoSignature, L"No signature was present in the subject.\r\n"},
};

const MessageText kWmiTexts[] = {
    {kWbemFailed, L"Generic failure.\r\n"},
    {kWbemNotFound, L"Object not found.\r\n"},
    {kWbemAccessDenied, L"Access denied.\r\n"},
    {kWbemInvalidParameter, L"Invalid parameter.\r\n"},
    {kWbemNotSupported, L"Operation not supported.\r\n"},
    {kWbemInvalidNamespace, L"Invalid namespace.\r\n"},
    {kWbemInvalidClass, L"Invalid class.\r\n"},
    {kWbemTransportFailure, L"Transport failure.\r\n"},
    {kWbemInvalidQuery, L"Invalid query.\r\n"},
};

template <std::size_t N>
const wchar_t* Lookup(const MessageText (&table)[N], std::uint32_t nCode) {
  // A linear search over the table; the first entry with the code wins, and an unknown code gives
  // nullptr.
  for (const MessageText& entry : table) {
    if (entry.nCode == nCode) return entry.pText;
  }
  return nullptr;
}

const wchar_t* SystemText(std::uint32_t nCode) {
  // A code whose bits under kFacilityWin32Mask equal kFacilityWin32Prefix is looked up by its low
  // 16 bits, so it finds the same text as the plain code in those bits; any other code is looked
  // up as given.
  if ((nCode & kFacilityWin32Mask) == kFacilityWin32Prefix) return Lookup(kSystemTexts, nCode & 0xFFFF);
  return Lookup(kSystemTexts, nCode);
}

}  // namespace

std::uint32_t FormatMessage(std::uint32_t dwFlags, ModuleHandle hSource, std::uint32_t dwMessageId,
                            std::uint32_t /*dwLanguageId*/, void* pBuffer, std::uint32_t nSize, void* /*pArguments*/) {
  const wchar_t* pText = nullptr;
  // The module table is tried first; when it has no text, or no module was asked for, the system
  // table is tried only if kFormatMessageFromSystem is set.
  if ((dwFlags & kFormatMessageFromHmodule) && IsWmiMessageModule(hSource)) pText = Lookup(kWmiTexts, dwMessageId);
  if (!pText && (dwFlags & kFormatMessageFromSystem)) pText = SystemText(dwMessageId);
  if (!pText || !pBuffer) {
    // A null buffer counts as an invalid parameter even when no text was found; with a buffer, a
    // missing text gives kErrorMrMidNotFound.
    SetLastError(pBuffer ? kErrorMrMidNotFound : kErrorInvalidParameter);
    return 0;
  }
  std::size_t nLength = std::wcslen(pText);
  wchar_t* pTarget = nullptr;
  if (dwFlags & kFormatMessageAllocateBuffer) {
    // In this mode pBuffer points to a wchar_t pointer that receives the new block, sized for the
    // text and its NUL; nSize is not used.
    pTarget = static_cast<wchar_t*>(std::malloc((nLength + 1) * sizeof(wchar_t)));
    if (!pTarget) {
      SetLastError(kErrorNotEnoughMemory);
      return 0;
    }
    *static_cast<wchar_t**>(pBuffer) = pTarget;
  } else {
    // nSize counts wchar_t units including the NUL: "Access is denied.\r\n" has 19 units, so it
    // needs an nSize of at least 20.
    if (nLength + 1 > nSize) {
      SetLastError(kErrorInsufficientBuffer);
      return 0;
    }
    pTarget = static_cast<wchar_t*>(pBuffer);
  }
  std::wmemcpy(pTarget, pText, nLength + 1);
  // The count returned excludes the NUL, 19 in that example.
  return static_cast<std::uint32_t>(nLength);
}

// Frees the block from the allocating mode of FormatMessage; std::free ignores a null pointer.
void LocalFree(void* pMemory) { std::free(pMemory); }

}  // namespace platform
