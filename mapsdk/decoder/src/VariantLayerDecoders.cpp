/*
 * Turns a layer's packed-column bytes into a typed layer held in a variant, and finds the function
 * that does so by layer name. The table pairs each name with a decoder chosen by message type, so
 * a caller looks the name up and calls the returned pointer with the bytes and an arena, which may
 * be null.
 */
#include "mapsdk/decoder/VariantLayerDecoders.h"

#include <algorithm>
#include <utility>

#include "mapsdk/decoder/src/LayerMessageHeaders.h"

namespace quellan::decoder {

namespace {

template <class T>
std::optional<LayerVariant> DecodeVariant(const void* data, int size, std::shared_ptr<google::protobuf::Arena> arena) {
  if (data == nullptr || size <= 0) {
    return std::nullopt;
  }
  if (!arena) {
    arena = std::make_shared<google::protobuf::Arena>();
  }
  // The arena owns the message, so a failed parse below needs no delete; the memory stays until
  // the arena goes.
  T* message = google::protobuf::Arena::CreateMessage<T>(arena.get());
  if (!message->ParseColumnar(static_cast<const char*>(data), size)) {
    return std::nullopt;
  }
  // Aliasing constructor: the pointer shares ownership of the arena, so the message lives as long
  // as any copy of it.
  std::shared_ptr<const T> layer(arena, message);
  // Built in place: moving a variant of this many alternatives would emit a
  // move for each of them here.
  return std::optional<LayerVariant>(std::in_place, std::in_place_type<DecodedLayer<T>>,
                                     DecodedLayer<T>{std::move(layer), std::move(arena)});
}

}  // namespace

std::optional<LayerVariant> DecodeFeatureBaseLayerVariant(const void* data, int size,
                                                          std::shared_ptr<google::protobuf::Arena> arena) {
  return DecodeVariant<layers::FeatureBaseLayer>(data, size, std::move(arena));
}

namespace {

// The feature base layers share one decoder; every other type has its own.
template <class T>
constexpr VariantLayerDecoder kDecoderOf = &DecodeVariant<T>;
// Must come before the table, whose use of this type would otherwise instantiate the general
// template.
template <>
constexpr VariantLayerDecoder kDecoderOf<layers::FeatureBaseLayer> = &DecodeFeatureBaseLayerVariant;

}  // namespace

#define TESK_VARIANT_ENTRY(name, type) VariantLayerDecoderEntry{name, kDecoderOf<layers::type>},
const std::array<VariantLayerDecoderEntry, kVariantLayerDecoderCount> kVariantLayerDecoders = {
    {TESK_VARIANT_TABLE(TESK_VARIANT_ENTRY)}};
#undef TESK_VARIANT_ENTRY

VariantLayerDecoder FindVariantLayerDecoder(std::string_view name) {
  // Binary search, so the table rows must stay in ascending byte order by name. It stops at the
  // first name not below the key, hence the equality check that follows.
  auto it = std::lower_bound(kVariantLayerDecoders.begin(), kVariantLayerDecoders.end(), name,
                             [](const VariantLayerDecoderEntry& entry, std::string_view key) { return entry.name < key; });
  if (it == kVariantLayerDecoders.end() || it->name != name) {
    return nullptr;
  }
  return it->decoder;
}

}  // namespace quellan::decoder
