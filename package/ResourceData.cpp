/*
 * Looks up the running program's RCDATA resources and passes a named one to an XmlDocument.
 * LoadEmbeddedDescription checks the size recorded in the program's resource block first, so an
 * oversized description reaches the parser as a size with a null buffer.
 */
#include "package/ResourceData.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "package/DescriptionRules.h"
#include "package/XmlDocument.h"
#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/OwnImage.h"

bool LoadResourceData(const char* pName, const void*& pData, std::size_t& nSize) {
  // Cleared first, so every false return leaves a null pointer and size 0.
  pData = nullptr;
  nSize = 0;
  const void* pFound = nullptr;
  std::size_t nFound = 0;
  if (!platform::LoadOwnResource(platform::ResourceId(platform::kResourceTypeRcData), pName, pFound, nFound))
    return false;
  pData = pFound;
  nSize = nFound;
  return true;
}

bool LoadEmbeddedDescription(XmlDocument& xml, const char* pName, const char* pPrefix) {
  // A description over the size bound is refused by its recorded size,
  // before its bytes are read.
  const platform::ResourceBlock* pBlock = platform::OwnResourceBlock();
  const platform::ResourceEntry* pEntry =
      pBlock ? pBlock->Find(platform::ResourceId(platform::kResourceTypeRcData), pName) : nullptr;
  if (pEntry && pEntry->nSize > descriptionrules::kMaxBytes) {
    // The recorded 64-bit size is clamped to SIZE_MAX so the cast to size_t cannot wrap to a small
    // value.
    return xml.LoadMemory(nullptr, static_cast<std::size_t>(std::min<std::uint64_t>(pEntry->nSize, SIZE_MAX)), pPrefix,
                          nullptr, pName);
  }
  const void* pData = nullptr;
  std::size_t nSize = 0;
  // The result is not checked: a missing resource leaves a null pointer and size 0, and
  // LoadMemory's result decides.
  LoadResourceData(pName, pData, nSize);
  return xml.LoadMemory(static_cast<const char*>(pData), nSize, pPrefix, nullptr, pName);
}
