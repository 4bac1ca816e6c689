#include "sysmgmt/LibraryFolders.h"

#include <cstdlib>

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

}  // namespace sysmgmt
