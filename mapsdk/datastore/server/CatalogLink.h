#pragma once

#include <string>

#include "mapsdk/offline/common/CatalogLinkInternalType.h"

namespace tesk::quellan::datastore {

/// One link between a master catalog and a catalog that goes with it, by
/// VKN text, and what kind of link it is.
struct CatalogLink {
  std::string master_vkn;
  std::string linked_vkn;
  CatalogLinkInternalType type = CatalogLinkInternalType::kIndirect;
};

}  // namespace tesk::quellan::datastore
