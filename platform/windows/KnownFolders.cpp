#include "platform/windows/KnownFolders.h"

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "platform/errors/ErrorCodes.h"
#include "platform/system/FileSystem.h"
#include "platform/errors/LastError.h"
#include "platform/system/PrivateFiles.h"
#include "platform/text/TextCodec.h"

namespace platform {
namespace {

FolderRefusal& LastRefusal() {
  static FolderRefusal refusal;
  return refusal;
}

std::int32_t Failure(std::uint32_t nCode) {
  SetLastError(nCode);
  return static_cast<std::int32_t>(kFacilityWin32Prefix | nCode);
}

// Whether the running user could create or change entries in the folder,
// judged at its nearest existing part.
bool IsWritableByUs(std::filesystem::path folder) {
  std::error_code error;
  while (!folder.empty() && !std::filesystem::exists(folder, error) && folder != folder.root_path()) {
    folder = folder.parent_path();
  }
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

// The user's own state folder: $XDG_STATE_HOME when it is absolute, else
// ~/.local/state. Empty when the user has no home folder.
std::string UserStateFolder() {
  const char* pState = std::getenv("XDG_STATE_HOME");
  if (pState && *pState == '/') return pState;
  std::string sHome;
  const char* pHome = std::getenv("HOME");
  if (pHome && *pHome == '/') {
    sHome = pHome;
  } else {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* pEntry = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &pEntry) == 0 && pEntry && pEntry->pw_dir &&
        pEntry->pw_dir[0] == '/') {
      sHome = pEntry->pw_dir;
    }
  }
  return sHome.empty() ? std::string() : sHome + "/.local/state";
}

}  // namespace

std::int32_t GetFolderPath(int nFolder, wchar_t* pPath) {
  LastRefusal() = FolderRefusal();
  if (!pPath || (nFolder & ~kCsidlFlagCreate) != kCsidlCommonAppData) return Failure(kErrorInvalidParameter);
  const char* pValue = std::getenv(kCommonDataVariable);
  std::string sFolder = (pValue && *pValue) ? pValue : kDefaultCommonDataFolder;
  // The system's known folders are full paths; a relative setting would
  // mean other places for the installer than for the runner.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(sFolder, error);
  if (error) return Failure(ErrorFromErrno(error.value()));
  sFolder = absolute.string();
  unsigned nMode = 0755;
  // A user who cannot write the machine's folder keeps their runs' data in
  // a folder of their own (owner-only when it has to be made).
  if (geteuid() != 0 && !IsWritableByUs(absolute)) {
    sFolder = UserStateFolder();
    if (sFolder.empty()) return Failure(kErrorPathNotFound);
    nMode = 0700;
  }
  if (Utf8ToWide(sFolder).size() + 1 > kMaxPath) return Failure(kErrorFilenameExcedRange);
  if (!(nFolder & kCsidlFlagCreate) && !std::filesystem::is_directory(sFolder, error)) {
    return Failure(kErrorFileNotFound);
  }
  // The folder as the system resolves it: links the machine was set up with
  // (a /var that points elsewhere) are resolved here, once, so the walks
  // below it never meet them. The walk then checks every folder on the way
  // and makes what is missing with an exact mode.
  std::wstring sCanonical;
  if (!GetCanonicalPath(Utf8ToWide(sFolder), sCanonical)) return Failure(kErrorPathNotFound);
  if (sCanonical.size() + 1 > kMaxPath) return Failure(kErrorFilenameExcedRange);
  HeldFolder cursor;
  if (!OpenTrustedFolder(sCanonical, std::wstring(), nMode, cursor, LastRefusal())) return Failure(GetLastError());
  std::wmemcpy(pPath, sCanonical.c_str(), sCanonical.size() + 1);
  return 0;
}

const FolderRefusal& GetFolderPathRefusal() { return LastRefusal(); }

}  // namespace platform
