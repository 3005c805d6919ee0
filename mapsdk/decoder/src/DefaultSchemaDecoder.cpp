/*
 * Decodes one named payload at a time, into a QuellanTile or into a variant by itself. Decode
 * first looks for a function registered under the name; without one, the tile's group
 * configuration tells by bitset index whether the layer is a feature base or an attribute layer,
 * and the result fills one half of a generic_layers entry. Names whose decoder was removed can
 * still be decoded as attribute layers. lock_ guards the decoder map and the removed names but not
 * the tile, so two threads must not decode into one tile at once.
 */
#include "mapsdk/decoder/DefaultSchemaDecoder.h"

#include <mutex>
#include <utility>

#include "com/varnok/platform/schema/quellan/v1/layers/FeatureBaseLayer.pb.h"
#include "mapsdk/decoder/DirectLayerDecoders.h"
#include "mapsdk/decoder/GeneratedTypes.h"
#include "mapsdk/decoder/LayerDescriptors.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "mapsdk/decoder/QuellanTile.h"
#include "mapsdk/decoder/VariantLayerDecoders.h"
#include "mapsdk/packed/DecodeBudget.h"
#include "mapsdk/packed/ParseColumnarByReflection.h"
#include "platform/core/log/Log.h"

namespace quellan::decoder {

namespace {

constexpr const char* kDefaultSchemaDecoderLogTag = "DefaultSchemaDecoder";

using ConfigurationPtr = std::shared_ptr<const configuration::LayerConfiguration>;

// Every size of 0 or less is no payload, on every path.
bool HasPayload(const void* data, int size) { return data != nullptr && size > 0; }

// The tile's decode budget, made on the tile's first decode.
mervane::DecodeBudget& TileBudget(QuellanTile& tile) {
  if (!tile.decode_budget) {
    tile.decode_budget = std::make_shared<mervane::DecodeBudget>();
  }
  return *tile.decode_budget;
}

// Handles a type known only at run time: finds its descriptor by name, gets the factory's
// prototype, and fills a new instance through reflection. Null on failure. The message lives on
// the heap, not on the tile's arena, and must not outlive the descriptors whose factory made its
// type.
std::shared_ptr<const google::protobuf::Message> DecodeAttributeLayerMessage(const std::string& name,
                                                                             const std::string& type_name,
                                                                             const void* data, int size,
                                                                             const LayerDescriptors& descriptors,
                                                                             mervane::DecodeBudget& budget) {
  const auto* descriptor = descriptors.FindMessageTypeByName(type_name);
  if (descriptor == nullptr) {
    TESK_LOG_WARNING(kDefaultSchemaDecoderLogTag, "Attribute layer decoding failed, descriptor not found, name='%s'",
                     name.c_str());
    return nullptr;
  }
  const auto* prototype = descriptors.GetMessageFactory()->GetPrototype(descriptor);
  if (prototype == nullptr) {
    TESK_LOG_WARNING(kDefaultSchemaDecoderLogTag,
                     "Attribute layer decoding failed, cannot create message prototype, name='%s'", name.c_str());
    return nullptr;
  }
  std::shared_ptr<google::protobuf::Message> message(prototype->New());
  if (!mervane::ParseColumnarByReflection(message.get(), static_cast<const char*>(data), size,
                                          message->GetReflection()->GetMessageFactory(), &budget)) {
    TESK_LOG_WARNING(kDefaultSchemaDecoderLogTag, "Attribute layer decoding failed, name='%s'", name.c_str());
    return nullptr;
  }
  return message;
}

// An empty payload succeeds with a null layer and the configuration set. A payload that does not
// parse returns before generic_layers is touched, so no half-filled entry appears.
bool DecodeFeatureBaseLayer(const std::string& name, const void* data, int size, ConfigurationPtr configuration,
                            QuellanTile& tile) {
  if (!tile.arena) {
    tile.arena = std::make_shared<google::protobuf::Arena>();
  }
  std::shared_ptr<const layers::FeatureBaseLayer> layer;
  if (HasPayload(data, size)) {
    auto* message = google::protobuf::Arena::CreateMessage<layers::FeatureBaseLayer>(tile.arena.get());
    if (!mervane::ParseColumnarWithin(*message, static_cast<const char*>(data), size, TileBudget(tile))) {
      return false;
    }
    // Points at the message but shares ownership of the arena, so the arena stays until the last
    // such layer is gone, even after the tile.
    layer = std::shared_ptr<const layers::FeatureBaseLayer>(tile.arena, message);
  }
  // Finds or creates the entry and sets only the feature half. An attribute half stored earlier is
  // kept, so the two layers may arrive in either order.
  GenericLayer& entry = tile.generic_layers[name];
  entry.feature_layer = std::move(layer);
  entry.feature_layer_configuration = std::move(configuration);
  return true;
}

// The result is stored under base_name, while name serves the log lines. The configuration must
// not be null, since it names the message type; Decode checks that before it calls.
bool DecodeAttributeLayer(const std::string& name, const std::string& base_name, const void* data, int size,
                          ConfigurationPtr configuration, QuellanTile& tile) {
  if (!tile.layer_descriptors) {
    TESK_LOG_WARNING(kDefaultSchemaDecoderLogTag, "Attribute layer decoding failed, descriptors missing, name='%s'",
                     name.c_str());
    return false;
  }
  std::shared_ptr<const google::protobuf::Message> layer;
  if (HasPayload(data, size)) {
    layer = DecodeAttributeLayerMessage(name, configuration->fully_qualified_message_name(), data, size,
                                        *tile.layer_descriptors, TileBudget(tile));
    if (!layer) {
      return false;
    }
  }
  if (base_name.empty()) {
    TESK_LOG_WARNING(kDefaultSchemaDecoderLogTag,
                     "Attribute layer decoding failed, base layer name not found, name='%s'", name.c_str());
    return false;
  }
  GenericLayer& entry = tile.generic_layers[base_name];
  entry.attribute_layer = std::move(layer);
  entry.attribute_layer_configuration = std::move(configuration);
  return true;
}

}  // namespace

DefaultSchemaDecoder::DefaultSchemaDecoder() {
  // Before the server this decoder serves can answer anything: protobuf's
  // lazy builds cannot meet out of memory once the server runs.
  BuildGeneratedTypes();
  for (const auto& [name, decoder] : DirectLayerDecoders()) {
    // A name listed twice keeps its first decoder.
    layer_decoders_.try_emplace(name, decoder);
  }
  TESK_LOG_INFO(kDefaultSchemaDecoderLogTag, "Default decoder created, schema='v%s', decoder='v%s'", kSchemaVersion,
                kDecoderVersion);
}

DefaultSchemaDecoder::~DefaultSchemaDecoder() = default;

// Replaces a decoder but never adds one: an unknown or removed name gives false and changes
// nothing.
bool DefaultSchemaDecoder::SetLayerDecoder(std::string name, LayerDecoderFunction decoder) {
  TESK_LOG_INFO(kDefaultSchemaDecoderLogTag, "Setting new layer decoder, layer='%s', schema='v%s', decoder='v%s'",
                name.c_str(), kSchemaVersion, kDecoderVersion);
  std::unique_lock guard(lock_);
  auto it = layer_decoders_.find(name);
  if (it == layer_decoders_.end()) {
    return false;
  }
  it->second = std::move(decoder);
  return true;
}

// Gives each name now in the map a copy of the function. Names outside the map do not use it; they
// still go through the configuration in Decode.
void DefaultSchemaDecoder::SetGenericLayerDecoder(LayerDecoderFunction decoder) {
  TESK_LOG_INFO(kDefaultSchemaDecoderLogTag, "Setting new generic layer decoder, schema='v%s', decoder='v%s'",
                kSchemaVersion, kDecoderVersion);
  std::unique_lock guard(lock_);
  for (auto& entry : layer_decoders_) {
    entry.second = decoder;
  }
}

// Uses the fixed variant table, not layer_decoders_, so it needs no lock and decoders set or
// removed here do not affect it. An unknown name and a failed decode both give no value.
std::optional<LayerVariant> DefaultSchemaDecoder::DecodeLayer(const std::string& name, const void* data, int size,
                                                              std::shared_ptr<google::protobuf::Arena> arena) {
  VariantLayerDecoder decoder = FindVariantLayerDecoder(name);
  if (decoder == nullptr) {
    return std::nullopt;
  }
  return decoder(data, size, std::move(arena));
}

bool DefaultSchemaDecoder::Decode(const std::string& name, const void* data, int size, ConfigurationPtr configuration,
                                  QuellanTile& tile) {
  {
    // Held while the function runs: other decodes go on beside it, but setting or removing
    // decoders waits. A decoder must therefore not call those methods on this object.
    std::shared_lock guard(lock_);
    auto it = layer_decoders_.find(name);
    // A registered name ends here even when its decoder fails; the configuration path is not tried
    // after it.
    if (it != layer_decoders_.end()) {
      // An empty function decodes nothing.
      return it->second && it->second(data, size, std::move(configuration), tile);
    }
  }
  if (!configuration || !tile.layer_group_configuration) {
    return false;
  }
  const auto& group = *tile.layer_group_configuration;
  // Read before the configuration is moved into one of the calls below.
  const std::uint32_t index = configuration->layer_bitset_index();
  if (group.IsFeatureBaseLayer(index)) {
    return DecodeFeatureBaseLayer(name, data, size, std::move(configuration), tile);
  }
  if (group.IsAttributeLayer(index)) {
    // Keyed by the base layer's name: attribute layer "x" of base "y" lands in entry "y", next to
    // its feature layer.
    return DecodeAttributeLayer(name, group.GetFeatureBaseLayerName(index), data, size, std::move(configuration),
                                tile);
  }
  bool dynamic = false;
  {
    // Taken only for the lookup, so the decode below runs without the lock.
    std::shared_lock guard(lock_);
    dynamic = dynamic_layer_names_.contains(name);
  }
  if (dynamic) {
    // The layer serves as its own base name and so gets an entry under its own name.
    return DecodeAttributeLayer(name, name, data, size, std::move(configuration), tile);
  }
  TESK_LOG_WARNING(kDefaultSchemaDecoderLogTag, "Unknown layer, name='%s', schema='v%s', decoder='v%s'", name.c_str(),
                   kSchemaVersion, kDecoderVersion);
  return false;
}

// False for a removed name, though Decode may still handle it through the configuration.
bool DefaultSchemaDecoder::HasLayerDecoder(const std::string& name) {
  std::shared_lock guard(lock_);
  return layer_decoders_.contains(name);
}

// Each name is marked as dynamic even if it had no decoder. One hold of the lock covers the whole
// list.
void DefaultSchemaDecoder::RemoveLayerDecoders(const std::vector<std::string>& names) {
  std::unique_lock guard(lock_);
  for (const auto& name : names) {
    layer_decoders_.erase(name);
    dynamic_layer_names_.insert(name);
  }
}

// After this, Decode takes the configuration path for the name, and SetLayerDecoder cannot bring a
// function back because it only replaces.
void DefaultSchemaDecoder::RemoveLayerDecoder(const std::string& name) {
  std::unique_lock guard(lock_);
  layer_decoders_.erase(name);
  dynamic_layer_names_.insert(name);
}

}  // namespace quellan::decoder
