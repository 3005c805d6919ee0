#pragma once

#include <google/protobuf/arena.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/decoder/Layer.h"
#include "mapsdk/decoder/LayerDecoderFunction.h"
#include "mapsdk/decoder/LayerVariant.h"

namespace quellan::decoder {

struct QuellanTile;

/// Turns the payload of one layer, named by its layer name, into decoded
/// layer messages: into a tile, or as a variant by itself.
class AbstractSchemaDecoder {
 public:
  virtual ~AbstractSchemaDecoder() = default;

  /// Replaces the decoder of a registered name; false for any other name.
  virtual bool SetLayerDecoder(std::string name, LayerDecoderFunction decoder) = 0;
  /// Gives every registered name its own copy of `decoder`.
  virtual void SetGenericLayerDecoder(LayerDecoderFunction decoder) = 0;
  virtual std::optional<LayerVariant> DecodeLayer(const std::string& name, const void* data, int size,
                                                  std::shared_ptr<google::protobuf::Arena> arena) = 0;
  virtual bool Decode(const std::string& name, const void* data, int size,
                      std::shared_ptr<const configuration::LayerConfiguration> configuration, QuellanTile& tile) = 0;
  virtual bool HasLayerDecoder(const std::string& name) = 0;
  virtual void RemoveLayerDecoders(const std::vector<std::string>& names) = 0;
  virtual void RemoveLayerDecoder(const std::string& name) = 0;
};

}  // namespace quellan::decoder
