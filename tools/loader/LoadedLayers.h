#pragma once

#include <string>
#include <variant>

#include "tools/loader/TileLoadResult.h"

// Finding a tile load's layers by name, for the converters.
namespace sorv::maps::ulvo {

/// The first per-layer answer whose layer name equals `name` byte for byte;
/// null when there is none.
const LayerLoadResponse* FindLayerEntry(const TileLoadResult& result, const std::string& name);

/// The message of the entry's decoded layer when it is a `T`; null for an
/// entry without a decoded layer, an encoded or dynamic one, another type,
/// or a null message.
template <class T>
const T* DecodedMessage(const LayerLoadResponse& entry) {
  const auto& variant = entry.GetResult().layer;
  if (!variant) {
    return nullptr;
  }
  const auto* decoded = std::get_if<::quellan::decoder::DecodedLayer<T>>(variant.get());
  return decoded == nullptr ? nullptr : decoded->layer.get();
}

/// DecodedMessage of the first entry named `name`; null when it is absent.
template <class T>
const T* FindDecodedMessage(const TileLoadResult& result, const std::string& name) {
  const LayerLoadResponse* entry = FindLayerEntry(result, name);
  return entry == nullptr ? nullptr : DecodedMessage<T>(*entry);
}

}  // namespace sorv::maps::ulvo
