// The unzip tool's extractor: an archive file extracted into an empty
// folder, which is removed again after each input.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "tools/unzip/SafeExtractor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  std::string sArchive = fuzz::WriteInput("archive.zip", pData, nSize);
  std::string sTarget = fuzz::ScratchFolder() + "/target";
  std::error_code error;
  std::filesystem::remove_all(sTarget, error);
  std::filesystem::create_directory(sTarget, error);
  {
    unzip::SafeExtractor extractor;
    if (extractor.OpenArchive(sArchive)) extractor.ExtractAll(sTarget, 1);
  }
  // Nothing may land beside the target folder.
  for (const auto& entry : std::filesystem::directory_iterator(fuzz::ScratchFolder())) {
    std::string sName = entry.path().filename().string();
    if (sName != "archive.zip" && sName != "target") __builtin_trap();
  }
  std::filesystem::remove_all(sTarget, error);
  return 0;
}
