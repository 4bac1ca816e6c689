// The program's own resources that the builder carries inside itself: the
// files of resources/pages/, resources/strings.txt and resources/icon.*,
// turned into this table when the builder is built
// (tools/builder/EmbedResources.cmake). A builder copied anywhere packs these
// when no resources folder is given, the same as one run in its source tree.
#pragma once

#include <cstddef>

namespace builder {

struct CarriedResource {
  const char* szName;  // its path below resources/, as "pages/104.html"
  const unsigned char* pData;
  std::size_t nSize;
};

// In the order of their names.
extern const CarriedResource kCarriedResources[];
extern const std::size_t kCarriedResourceCount;

}  // namespace builder
