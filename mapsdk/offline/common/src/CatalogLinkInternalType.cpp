/*
 * Spells each link type as its enumerator's own name, and answers "Unknown" for a value outside
 * the two cases.
 */
#include "mapsdk/offline/common/CatalogLinkInternalType.h"

namespace tesk::quellan::datastore {

std::string CatalogLinkInternalTypeToString(CatalogLinkInternalType type) {
  switch (type) {
    case CatalogLinkInternalType::kIndirect:
      return "kIndirect";
    case CatalogLinkInternalType::kUpdatePatch:
      return "kUpdatePatch";
  }
  return "Unknown";
}

}  // namespace tesk::quellan::datastore
