/*
 * Generates one presence check per entry of the tile layer table and returns them in a map keyed
 * by layer name.
 */
#include "mapsdk/decoder/LayerPresenceCheckers.h"

#include <utility>

#include "mapsdk/decoder/QuellanTile.h"

namespace quellan::decoder {

namespace {

// Looks at the configuration pointer only, not at the decoded layer. The repeated entries below
// reuse these functions, so their members must also appear in TESK_LAYER_TABLE.
#define TESK_PRESENCE_CHECKER(member, name, type) \
  bool Has_##member(const QuellanTile& tile) { return tile.member##_configuration != nullptr; }
TESK_LAYER_TABLE(TESK_PRESENCE_CHECKER)
#undef TESK_PRESENCE_CHECKER

}  // namespace

std::map<std::string, LayerPresenceChecker> MakeLayerPresenceCheckers() {
#define TESK_PRESENCE_ENTRY(member, name, type) {name, &Has_##member},
  static constexpr std::pair<const char*, LayerPresenceChecker> kCheckers[] = {
      TESK_LAYER_TABLE(TESK_PRESENCE_ENTRY) TESK_LAYER_REPEATED(TESK_PRESENCE_ENTRY)};
#undef TESK_PRESENCE_ENTRY
  std::map<std::string, LayerPresenceChecker> checkers;
  for (const auto& [name, checker] : kCheckers) {
    checkers.emplace(name, checker);
  }
  return checkers;
}

}  // namespace quellan::decoder
