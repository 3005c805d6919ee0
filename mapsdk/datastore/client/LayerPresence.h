#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mapsdk/decoder/LayerPresenceCheckers.h"
#include "mapsdk/decoder/QuellanTile.h"

namespace tesk::quellan::datastore {

/// Tells which layers a decoded tile holds, so that the whole-tile loads ask
/// the server only for what a cached tile lacks. Directly decoded layers are
/// tested by their slots; the layers of a feature base layer pair by the
/// matching half of the tile's generic entry. A name the tile's layer group
/// cannot hold at the level counts as present: asking for it would never
/// fill it.
///
/// Immutable after construction; any thread.
class LayerPresence {
 public:
  LayerPresence();

  bool HasLayer(const ::quellan::decoder::QuellanTile& tile, const std::string& name, std::uint32_t level) const;

  /// The names the tile lacks, in the given order; every name when the tile
  /// holds no layer at all.
  std::vector<std::string> FilterMissingLayers(const ::quellan::decoder::QuellanTile& tile,
                                               const std::vector<std::string>& names, std::uint32_t level) const;

 private:
  std::map<std::string, ::quellan::decoder::LayerPresenceChecker> checkers_;
};

}  // namespace tesk::quellan::datastore
