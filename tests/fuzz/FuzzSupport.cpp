/*
 * Gives each fuzz harness process one scratch folder and writes inputs into named files there. The
 * folder is made on the first call through a function-local static and removed by its destructor
 * at normal exit. Failing to make the folder or to write a file aborts the process.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fuzz {

namespace {

// Removes the scratch folder when the harness ends normally.
struct Scratch {
  Scratch() {
    std::string sTemplate = (std::filesystem::temp_directory_path() / "updpkg-fuzz-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside the string's own buffer. On failure sPath stays empty and
    // the next line aborts.
    if (mkdtemp(&sTemplate[0])) sPath = sTemplate;
    if (sPath.empty()) std::abort();
  }
  ~Scratch() {
    std::error_code error;
    std::filesystem::remove_all(sPath, error);
  }
  std::string sPath;
};

}  // namespace

const std::string& ScratchFolder() {
  static Scratch scratch;
  return scratch.sPath;
}

std::string WriteInput(const std::string& sName, const std::uint8_t* pData, std::size_t nSize) {
  std::string sPath = ScratchFolder() + "/" + sName;
  std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(pData), static_cast<std::streamsize>(nSize));
  out.close();
  // The stream is checked after close, so a failed final flush also aborts.
  if (!out) std::abort();
  return sPath;
}

}  // namespace fuzz
