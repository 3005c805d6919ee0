#pragma once

#include <vector>

#include "mapsdk/datastore/common/RequestedLayer.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// The share of one catalog in a server load: the tile, the layers wanted
/// from that catalog (form and name, in request order) and the cache policy
/// of the whole request. A plain value that the server builds per catalog
/// and hands to the bundle manager.
struct CatalogLoadRequest {
  geo::TileKey tile_key;
  std::vector<RequestedLayer> layers;
  client::FetchOptions fetch_option = client::OnlineIfNotFound;
};

}  // namespace tesk::quellan::datastore
