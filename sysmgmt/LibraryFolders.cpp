/*
 * Builds the library's folder and file paths from the data folder the environment names, or a
 * default when that is unset or empty, and opens folders held through platform::OpenTrustedFolder;
 * paths are computed anew at each call.
 */
#include "sysmgmt/LibraryFolders.h"

#include <cstdlib>

#include "platform/system/FileSystem.h"
#include "platform/text/TextCodec.h"

#include "sysmgmt/CallingInterfaceTexts.h"
#include "sysmgmt/LibraryTexts.h"

namespace sysmgmt {

namespace {

// The common data folder the library's folder lies in.
std::string DataFolder() {
  const char* pValue = std::getenv(texts::kDataFolderVariable);
  std::string sFolder = pValue && *pValue ? pValue : texts::kDefaultDataFolder;
  while (sFolder.size() > 1 && sFolder.back() == '/') sFolder.pop_back();
  return sFolder;
}

}  // namespace

std::string LibraryDataFolder() { return DataFolder() + texts::kLibraryFolderName; }

bool OpenLibraryFolder(platform::HeldFolder& folder, bool bCreate, platform::FolderRefusal* pRefusal) {
  platform::FolderRefusal refusal;
  const bool bOpened =
      platform::OpenTrustedFolder(platform::Utf8ToWide(DataFolder()),
                                  platform::Utf8ToWide(texts::kLibraryFolderName + 1), 0755, folder, refusal, bCreate);
  if (pRefusal) *pRefusal = refusal;
  return bOpened;
}

bool OpenTrustedParent(const std::string& sPath, platform::HeldFolder& folder, std::string& sName) {
  const std::size_t nSlash = sPath.rfind('/');
  // Refuses empty or relative paths and one ending in '/', which names nothing; e.g. "/var/log/x"
  // gives folder "/var/log" and name "x", and "/x" gives "/" and "x".
  if (sPath.empty() || sPath[0] != '/' || nSlash == std::string::npos || nSlash + 1 == sPath.size()) return false;
  sName = sPath.substr(nSlash + 1);
  platform::FolderRefusal refusal;
  return platform::OpenTrustedFolder(platform::Utf8ToWide(nSlash == 0 ? std::string("/") : sPath.substr(0, nSlash)),
                                     std::wstring(), 0755, folder, refusal, false);
}

std::string DebugTraceMarkerPath() { return LibraryDataFolder() + texts::kDebugTraceMarkerName; }

std::string DebugTraceLogPath() { return LibraryDataFolder() + texts::kDebugTraceLogName; }

std::string EchoLogPath() { return LibraryDataFolder() + texts::kEchoLogName; }

std::string LogFilePath() { return LibraryDataFolder() + texts::kLogFileName; }

std::string InterfaceDescriptionPath() { return LibraryDataFolder() + texts::kDescriptionFileName; }

}  // namespace sysmgmt
