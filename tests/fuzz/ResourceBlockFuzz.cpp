// The resource block reader on a whole package file: ELF header, block
// header, table and data bounds, and the digest over what follows the image.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/PackageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  std::string sPath = fuzz::WriteInput("package", pData, nSize);
  platform::ResourceBlock block;
  if (!platform::OpenResourceBlock(block, sPath)) return 0;
  for (const platform::ResourceEntry& entry : block.Entries()) {
    std::string sBytes;
    if (block.Read(entry, sBytes) && sBytes.size() != entry.nSize) __builtin_trap();
    block.Find(entry.sType, entry.sName);
  }
  block.Find(platform::ResourceId(platform::kResourceTypeRcData), platform::ResourceId(1));
  block.CheckDigest();
  return 0;
}
