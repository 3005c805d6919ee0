#pragma once

#include <google/protobuf/arena.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "mapsdk/decoder/LayerVariant.h"

namespace quellan::decoder {

/// Decodes a payload into a variant, on `arena` or on a new arena when it is
/// empty. No value for an empty payload (null data or size not above 0) or
/// one that does not parse.
using VariantLayerDecoder = std::optional<LayerVariant> (*)(const void* data, int size,
                                                            std::shared_ptr<google::protobuf::Arena> arena);

struct VariantLayerDecoderEntry {
  std::string_view name;
  VariantLayerDecoder decoder;
};

inline constexpr std::size_t kVariantLayerDecoderCount = 130;

/// Every layer name that can be decoded into a variant, in byte order of the
/// names; a few names stand twice with the same decoder.
extern const std::array<VariantLayerDecoderEntry, kVariantLayerDecoderCount> kVariantLayerDecoders;

/// The decoder of `name` in kVariantLayerDecoders, or null.
VariantLayerDecoder FindVariantLayerDecoder(std::string_view name);

/// The variant decoder of the feature base layers.
std::optional<LayerVariant> DecodeFeatureBaseLayerVariant(const void* data, int size,
                                                          std::shared_ptr<google::protobuf::Arena> arena);

}  // namespace quellan::decoder
