#include "DescriptionCheck.h"

#include <libxml/tree.h>

#include "package/DescriptionRules.h"

namespace builder {

bool CheckDescription(const std::string& sPath, std::string& sError) {
  xmlDocPtr pDoc = descriptionrules::ParseDescriptionFile(sPath.c_str(), sError);
  if (!pDoc) return false;
  xmlFreeDoc(pDoc);
  return true;
}

}  // namespace builder
