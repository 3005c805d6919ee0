#pragma once

#include <map>
#include <string>

namespace quellan::decoder {

struct QuellanTile;

/// Whether a tile holds one layer: its configuration slot is set.
using LayerPresenceChecker = bool (*)(const QuellanTile& tile);

/// A new table from each layer name of the layer table to its checker.
std::map<std::string, LayerPresenceChecker> MakeLayerPresenceCheckers();

}  // namespace quellan::decoder
