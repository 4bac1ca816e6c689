#include "package/ResourceData.h"

#include <limits>
#include <string>

#include "package/XmlDocument.h"
#include "platform/ResourceBlock.h"

bool LoadResourceData(const char* pName, const void*& pData, std::size_t& nSize) {
  pData = nullptr;
  nSize = 0;
  const void* pFound = nullptr;
  std::size_t nFound = 0;
  if (!platform::LoadOwnResource(platform::ResourceId(platform::kResourceTypeRcData), pName, pFound,
                                 nFound))
    return false;
  pData = pFound;
  nSize = nFound;
  return true;
}

bool LoadEmbeddedDescription(XmlDocument& xml, const char* pName, const char* pPrefix) {
  const void* pData = nullptr;
  std::size_t nSize = 0;
  LoadResourceData(pName, pData, nSize);
  // A missing resource, or one too large for the parser, shows as a failed load.
  if (nSize > static_cast<std::size_t>(std::numeric_limits<int>::max())) pData = nullptr;
  return xml.LoadMemory(static_cast<const char*>(pData), static_cast<int>(nSize), pPrefix, nullptr);
}
