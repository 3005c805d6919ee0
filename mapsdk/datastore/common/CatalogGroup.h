#pragma once

#include <string>
#include <vector>

#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/RequestedLayer.h"
#include "mapsdk/datastore/common/ServerLoadRequest.h"

namespace tesk::quellan::datastore {

/// The share of one catalog in a load request: its layers in request order
/// and its layer groups (empty when the request names none for it).
struct CatalogGroup {
  CatalogHandle catalog_handle = 0;
  std::vector<RequestedLayer> layers;
  std::vector<std::string> layer_groups;
};

/// Splits a load request into one group per catalog, in the order in which
/// the catalogs first appear among the layers. A layer-group list of a
/// catalog without requested layers is dropped; of two lists for one
/// catalog the later one stands. A request without layers gives no groups.
/// Reads its argument only; any thread may call it.
std::vector<CatalogGroup> GroupLayersByCatalog(const ServerLoadRequest& request);

}  // namespace tesk::quellan::datastore
