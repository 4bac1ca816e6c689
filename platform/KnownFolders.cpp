#include "platform/KnownFolders.h"

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>

#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/TextCodec.h"

namespace platform {
namespace {
std::int32_t Failure(std::uint32_t nCode) {
  SetLastError(nCode);
  return static_cast<std::int32_t>(kFacilityWin32Prefix | nCode);
}
}  // namespace

std::int32_t GetFolderPath(int nFolder, wchar_t* pPath) {
  if (!pPath || (nFolder & ~kCsidlFlagCreate) != kCsidlCommonAppData) return Failure(kErrorInvalidParameter);
  const char* pValue = std::getenv(kCommonDataVariable);
  std::string sFolder = (pValue && *pValue) ? pValue : kDefaultCommonDataFolder;
  // The system's known folders are full paths; a relative setting would
  // mean other places for the installer than for the runner.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(sFolder, error);
  if (error) return Failure(ErrorFromErrno(error.value()));
  sFolder = absolute.string();
  if (Utf8ToWide(sFolder).size() + 1 > kMaxPath) return Failure(kErrorFilenameExcedRange);
  if (!std::filesystem::is_directory(sFolder, error)) {
    if (!(nFolder & kCsidlFlagCreate)) return Failure(kErrorFileNotFound);
    std::filesystem::create_directories(sFolder, error);
    if (error) return Failure(ErrorFromErrno(error.value()));
  }
  // The folder as the system resolves it: links the machine was set up with
  // (a /var that points elsewhere) are resolved here, once, so the link-safe
  // walks below it never meet them and never have to remove them.
  std::filesystem::path canonical = std::filesystem::canonical(sFolder, error);
  if (error) return Failure(ErrorFromErrno(error.value()));
  std::wstring sWide = Utf8ToWide(canonical.string());
  if (sWide.size() + 1 > kMaxPath) return Failure(kErrorFilenameExcedRange);
  std::wmemcpy(pPath, sWide.c_str(), sWide.size() + 1);
  return 0;
}

}  // namespace platform
