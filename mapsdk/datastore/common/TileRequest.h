#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/core/client/FetchOptions.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// The request of the older whole-tile loads and of the encoded load: one
/// tile of one layer group, the layers wanted (none means every layer of the
/// group at the tile's level) and the cache policy. A plain value.
///
/// The data service has a request of the same name
/// (tesk::dataservice::read::TileRequest); code that sees both qualifies them.
struct TileRequest {
  geo::TileKey tile_key;
  std::string layer_group;
  std::vector<std::string> layers;
  client::FetchOptions fetch_option = client::OnlineIfNotFound;
};

/// The request's text in log lines: the tile id, "@" and the layer group.
std::string TileRequestToString(const TileRequest& request);

std::ostream& operator<<(std::ostream& stream, const TileRequest& request);

}  // namespace tesk::quellan::datastore
