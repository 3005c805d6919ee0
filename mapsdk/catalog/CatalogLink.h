#pragma once

#include <string>

#include "mapsdk/offline/common/CatalogLinkInternalType.h"

namespace tesk::quellan::datastore {

/// One link of a request to add or remove catalog links: the master
/// catalog, the catalog linked to it (both by resource-name text) and why.
struct CatalogLink {
  std::string master_catalog_vkn;
  std::string linked_catalog_vkn;
  CatalogLinkInternalType type = CatalogLinkInternalType::kIndirect;
};

}  // namespace tesk::quellan::datastore
