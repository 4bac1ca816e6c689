#include "sysmgmt/LibraryFolders.h"

#include <cstdlib>

#include "sysmgmt/CallingInterfaceTexts.h"
#include "sysmgmt/LibraryTexts.h"

namespace sysmgmt {

std::string LibraryDataFolder() {
  const char* pValue = std::getenv(texts::kDataFolderVariable);
  std::string sFolder = pValue && *pValue ? pValue : texts::kDefaultDataFolder;
  while (sFolder.size() > 1 && sFolder.back() == '/') sFolder.pop_back();
  return sFolder + texts::kLibraryFolderName;
}

std::string DebugTraceMarkerPath() { return LibraryDataFolder() + texts::kDebugTraceMarkerName; }

std::string DebugTraceLogPath() { return LibraryDataFolder() + texts::kDebugTraceLogName; }

std::string EchoLogPath() { return LibraryDataFolder() + texts::kEchoLogName; }

std::string LogFilePath() { return LibraryDataFolder() + texts::kLogFileName; }

std::string InterfaceDescriptionPath() { return LibraryDataFolder() + texts::kDescriptionFileName; }

}  // namespace sysmgmt
