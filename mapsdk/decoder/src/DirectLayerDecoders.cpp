/*
 * Provides the named decoders that parse a payload into a tile's typed slots. The layer table
 * expands once into a small function per layer, which passes its own two slots to a shared
 * template, and again into the list that pairs names with those functions. The messages of a tile
 * share its arena and decode budget, both made when first needed.
 */
#include "mapsdk/decoder/DirectLayerDecoders.h"

#include <array>
#include <utility>

#include "mapsdk/decoder/QuellanTile.h"
#include "mapsdk/decoder/src/LayerMessageHeaders.h"

namespace quellan::decoder {

namespace {

template <class L>
bool DecodeTileLayer(const void* data, int size, std::shared_ptr<const configuration::LayerConfiguration> configuration,
                     QuellanTile& tile, std::shared_ptr<const L>& layer_slot,
                     std::shared_ptr<const configuration::LayerConfiguration>& configuration_slot) {
  if (!tile.arena) {
    tile.arena = std::make_shared<google::protobuf::Arena>();
  }
  // Set before the payload is looked at, so an empty or failing payload still marks the layer as
  // present, with layer_slot left as it was.
  configuration_slot = std::move(configuration);
  if (data == nullptr || size <= 0) {
    return true;
  }
  if (!tile.decode_budget) {
    tile.decode_budget = std::make_shared<mervane::DecodeBudget>();
  }
  L* message = google::protobuf::Arena::CreateMessage<L>(tile.arena.get());
  if (!mervane::ParseColumnarWithin(*message, static_cast<const char*>(data), size, *tile.decode_budget)) {
    return false;
  }
  // Shares ownership of the arena, which keeps the message alive.
  layer_slot = std::shared_ptr<const L>(tile.arena, message);
  return true;
}

#define TESK_DIRECT_DECODER(member, name, type)                                                                \
  bool Decode_##member(const void* data, int size,                                                             \
                       std::shared_ptr<const configuration::LayerConfiguration> configuration, QuellanTile& tile) { \
    return DecodeTileLayer<layers::type>(data, size, std::move(configuration), tile, tile.member,                \
                                         tile.member##_configuration);                                         \
  }
TESK_LAYER_TABLE(TESK_DIRECT_DECODER)
#undef TESK_DIRECT_DECODER

#define TESK_DIRECT_DECODER_ENTRY(member, name, type) NamedDirectLayerDecoder{name, &Decode_##member},
constexpr NamedDirectLayerDecoder kDirectLayerDecoders[] = {
    TESK_LAYER_TABLE(TESK_DIRECT_DECODER_ENTRY) TESK_LAYER_REPEATED(TESK_DIRECT_DECODER_ENTRY)};
#undef TESK_DIRECT_DECODER_ENTRY

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const NamedDirectLayerDecoder> DirectLayerDecoders() { return kDirectLayerDecoders; }

}  // namespace quellan::decoder
