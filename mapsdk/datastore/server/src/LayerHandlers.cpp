#include "mapsdk/datastore/server/LayerHandlers.h"

#include <google/protobuf/message.h>

#include <algorithm>
#include <sstream>
#include <utility>

#include "mapsdk/decoder/VariantLayerDecoders.h"
#include "mapsdk/packed/DecodeBudget.h"
#include "mapsdk/packed/DecodeOutOfMemory.h"
#include "mapsdk/packed/ParseColumnarByReflection.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

namespace decoder = ::quellan::decoder;
using LayerConfigurationPtr = std::shared_ptr<const decoder::configuration::LayerConfiguration>;
constexpr char kLayerHandlersLogTag[] = "BundleManager";

LayerHandlerResponse ShareVariant(decoder::LayerVariant variant) {
  return std::shared_ptr<const decoder::LayerVariant>(std::make_shared<decoder::LayerVariant>(std::move(variant)));
}

void LogLayerFailure(const geo::TileKey& tile, const std::string& name, Error error) {
  std::ostringstream text;
  text << "Failed to decode layer " << ", tile=" << tile.ToQuadKey64() << ", layer_name=" << name
       << ", error=" << ErrorToString(error);
  const logging::Level level = error == Error::kNoContent ? logging::Level::kTrace : logging::Level::kError;
  TESK_LOG(level, kLayerHandlersLogTag, "%s", text.str().c_str());
}

}  // namespace

LayerHandler DecodedLayerHandler(std::shared_ptr<decoder::AbstractSchemaDecoder> layer_decoder,
                                 std::shared_ptr<const decoder::LayerGroupConfiguration> configuration) {
  return [layer_decoder = std::move(layer_decoder), configuration = std::move(configuration)](
             const std::string& name, const LayerConfigurationPtr& layer_configuration, const std::uint8_t* data,
             std::int32_t size) -> LayerHandlerResponse {
    if (size <= 0) {
      return Error::kNoContent;
    }
    const std::uint64_t out_of_memory_before = mervane::DecodesOutOfMemoryOnThisThread();
    std::optional<decoder::LayerVariant> variant = layer_decoder->DecodeLayer(name, data, size, nullptr);
    if (!variant && configuration && layer_configuration &&
        configuration->IsFeatureBaseLayer(layer_configuration->layer_bitset_index())) {
      variant = decoder::DecodeFeatureBaseLayerVariant(data, size, nullptr);
    }
    if (!variant) {
      if (mervane::DecodesOutOfMemoryOnThisThread() != out_of_memory_before) {
        // The data may well be sound: memory ran out while decoding it.
        return LayerHandlerResponse(Error::kUnknown, std::string("out of memory while decoding the layer"));
      }
      return Error::kIncompleteData;
    }
    return ShareVariant(std::move(*variant));
  };
}

LayerHandler EncodedLayerHandler(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  return [bytes = std::move(bytes)](const std::string&, const LayerConfigurationPtr&, const std::uint8_t* data,
                                    std::int32_t size) -> LayerHandlerResponse {
    if (size <= 0) {
      return Error::kNoContent;
    }
    return ShareVariant(decoder::LayerVariant(std::in_place_type<decoder::EncodedLayer>, bytes, data, size));
  };
}

LayerHandler DynamicLayerHandler(std::shared_ptr<const decoder::LayerDescriptors> descriptors) {
  return [descriptors = std::move(descriptors)](const std::string& name,
                                                const LayerConfigurationPtr& layer_configuration,
                                                const std::uint8_t* data, std::int32_t size) -> LayerHandlerResponse {
    if (size <= 0) {
      return Error::kNoContent;
    }
    if (!descriptors) {
      return Error::kPreconditionFailed;
    }
    const google::protobuf::Descriptor* descriptor =
        layer_configuration ? descriptors->FindMessageTypeByName(layer_configuration->fully_qualified_message_name())
                            : nullptr;
    if (descriptor == nullptr) {
      TESK_LOG_WARNING(kLayerHandlersLogTag, "Attribute layer decoding failed, descriptor not found, name='%s'",
                       name.c_str());
      return Error::kUnknownLayer;
    }
    google::protobuf::MessageFactory* factory = descriptors->GetMessageFactory();
    const google::protobuf::Message* prototype = factory ? factory->GetPrototype(descriptor) : nullptr;
    if (prototype == nullptr) {
      TESK_LOG_WARNING(kLayerHandlersLogTag,
                       "Attribute layer decoding failed, cannot create message prototype, name='%s'", name.c_str());
      return Error::kUnknownLayer;
    }
    std::shared_ptr<google::protobuf::Message> message(prototype->New());
    if (!mervane::ParseColumnarByReflection(message.get(), reinterpret_cast<const char*>(data), size,
                                            message->GetReflection()->GetMessageFactory())) {
      TESK_LOG_WARNING(kLayerHandlersLogTag, "Attribute layer decoding failed, name='%s'", name.c_str());
      return Error::kInvalidData;
    }
    decoder::DecodedLayer<google::protobuf::Message> layer;
    layer.layer = std::move(message);
    return ShareVariant(decoder::LayerVariant(std::move(layer)));
  };
}

void ExtractLayersOfType(const LayerHandler& handler, const decoder::Bundle& bundle, const geo::TileKey& tile,
                         const std::vector<std::string>& names, const LayerSink& sink) {
  if (names.empty()) {
    return;
  }
  std::vector<std::string> delivered;
  // The layers of one tile share one budget, whichever handler decodes them.
  mervane::DecodeBudget budget;
  const bool readable = bundle.ExtractTile(
      tile, names,
      [&](const std::string& name, LayerConfigurationPtr configuration, const std::uint8_t* data,
          std::int32_t size) {
        if (!configuration || std::find(names.begin(), names.end(), name) == names.end()) {
          return;
        }
        delivered.push_back(name);
        LayerHandlerResponse response = [&] {
          const mervane::DecodeBudgetScope scope(budget);
          return handler(name, configuration, data, size);
        }();
        if (response.IsSuccessful()) {
          sink(name, LayerLoadResult{response.GetResult(), configuration});
          return;
        }
        LogLayerFailure(tile, name, response.GetError());
        sink(name, client::ApiResponse<LayerLoadResult, Error>::FailedLike(response));
      });
  for (const std::string& name : names) {
    if (std::find(delivered.begin(), delivered.end(), name) == delivered.end()) {
      sink(name, readable ? Error::kNoContent : Error::kInvalidData);
    }
  }
}

}  // namespace tesk::quellan::datastore
