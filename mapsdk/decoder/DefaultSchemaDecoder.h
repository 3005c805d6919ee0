#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "mapsdk/decoder/AbstractSchemaDecoder.h"

namespace quellan::decoder {

/// The schema decoder of the built-in schema: the layers of the layer table
/// through their direct decoders, feature base and attribute layers into the
/// tile's generic layers, and removed names by reflection.
class DefaultSchemaDecoder : public AbstractSchemaDecoder {
 public:
  static constexpr const char* kSchemaVersion = "1.97.0";
  static constexpr const char* kDecoderVersion = "2.6.0";

  /// Builds protobuf's generated types first, once per process
  /// (BuildGeneratedTypes): a first build that runs out of memory ends the
  /// process, naming it.
  DefaultSchemaDecoder();
  ~DefaultSchemaDecoder() override;

  bool SetLayerDecoder(std::string name, LayerDecoderFunction decoder) override;
  void SetGenericLayerDecoder(LayerDecoderFunction decoder) override;
  std::optional<LayerVariant> DecodeLayer(const std::string& name, const void* data, int size,
                                          std::shared_ptr<google::protobuf::Arena> arena) override;
  bool Decode(const std::string& name, const void* data, int size,
              std::shared_ptr<const configuration::LayerConfiguration> configuration, QuellanTile& tile) override;
  bool HasLayerDecoder(const std::string& name) override;
  void RemoveLayerDecoders(const std::vector<std::string>& names) override;
  void RemoveLayerDecoder(const std::string& name) override;

 private:
  std::shared_mutex lock_;
  std::map<std::string, LayerDecoderFunction> layer_decoders_;
  std::unordered_set<std::string> dynamic_layer_names_;
};

}  // namespace quellan::decoder
