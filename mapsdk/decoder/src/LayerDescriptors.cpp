#include "mapsdk/decoder/LayerDescriptors.h"

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "platform/core/log/Log.h"

namespace quellan::decoder {

namespace {
constexpr const char* kLayerDescriptorsLogTag = "LayerDescriptors";
}  // namespace

LayerDescriptors::LayerDescriptors() = default;
LayerDescriptors::~LayerDescriptors() = default;

bool LayerDescriptors::Init(const std::vector<std::uint8_t>& bytes) {
  if (initialized_) {
    TESK_LOG_WARNING(kLayerDescriptorsLogTag, "The LayerDescriptors instance is already initialized");
    return false;
  }
  com::varnok::platform::schema::quellan::v1::configuration::Configuration configuration;
  if (!configuration.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) ||
      !configuration.IsInitialized()) {
    TESK_LOG_WARNING(kLayerDescriptorsLogTag, "Failed to parse the configuration");
    return false;
  }
  file_descriptor_set_ = configuration.layer_descriptors();
  for (const auto& file : file_descriptor_set_.file()) {
    if (pool_.BuildFile(file) == nullptr) {
      TESK_LOG_WARNING(kLayerDescriptorsLogTag, "Failed to build the descriptor, file='%s'", file.name().c_str());
    }
  }
  initialized_ = true;
  return true;
}

const google::protobuf::Descriptor* LayerDescriptors::FindMessageTypeByName(const std::string& name) const {
  return pool_.FindMessageTypeByName(name);
}

google::protobuf::MessageFactory* LayerDescriptors::GetMessageFactory() const { return &message_factory_; }

const google::protobuf::FileDescriptorSet* LayerDescriptors::GetFileDescriptorSet() const {
  return &file_descriptor_set_;
}

}  // namespace quellan::decoder
