#pragma once

#include "mapsdk/datastore/common/TileRequest.h"

namespace tesk::quellan::datastore {

/// Orders whole-tile requests by tile key (level, row, column), then layer
/// group, then layer names (a prefix first). The fetch option takes no part:
/// two requests that differ only in it are the same key.
struct TileRequestOrder {
  bool operator()(const TileRequest& a, const TileRequest& b) const;
};

}  // namespace tesk::quellan::datastore
