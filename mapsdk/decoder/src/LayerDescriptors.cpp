#include "mapsdk/decoder/LayerDescriptors.h"

#include <google/protobuf/arena.h>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "platform/core/log/Log.h"

namespace quellan::decoder {

namespace {
constexpr const char* kLayerDescriptorsLogTag = "LayerDescriptors";

// The factory's prototype of `type` and of the types nested in it.
void BuildLayerPrototypes(google::protobuf::DynamicMessageFactory& factory, const google::protobuf::Descriptor& type) {
  static_cast<void>(factory.GetPrototype(&type));
  for (int i = 0; i < type.nested_type_count(); ++i) {
    BuildLayerPrototypes(factory, *type.nested_type(i));
  }
}
}  // namespace

LayerDescriptors::LayerDescriptors()
    : pool_(std::make_unique<google::protobuf::DescriptorPool>()),
      message_factory_(std::make_unique<google::protobuf::DynamicMessageFactory>()) {}
LayerDescriptors::~LayerDescriptors() = default;

bool LayerDescriptors::Init(const std::vector<std::uint8_t>& bytes) {
  if (initialized_) {
    TESK_LOG_WARNING(kLayerDescriptorsLogTag, "The LayerDescriptors instance is already initialized");
    return false;
  }
  // On an arena: a parse that runs out of memory can leave a map field that
  // its own destructor would write through; the arena only frees its blocks.
  google::protobuf::Arena arena;
  auto& configuration = *google::protobuf::Arena::CreateMessage<
      com::varnok::platform::schema::quellan::v1::configuration::Configuration>(&arena);
  if (!configuration.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) ||
      !configuration.IsInitialized()) {
    TESK_LOG_WARNING(kLayerDescriptorsLogTag, "Failed to parse the configuration");
    return false;
  }
  if (!pool_) {
    pool_ = std::make_unique<google::protobuf::DescriptorPool>();
    message_factory_ = std::make_unique<google::protobuf::DynamicMessageFactory>();
  }
  try {
    file_descriptor_set_ = configuration.layer_descriptors();
    for (const auto& file : file_descriptor_set_.file()) {
      if (pool_->BuildFile(file) == nullptr) {
        TESK_LOG_WARNING(kLayerDescriptorsLogTag, "Failed to build the descriptor, file='%s'", file.name().c_str());
      }
    }
    // The factory builds a prototype on its first request for it, and one
    // whose build ran out of memory stays half made in its table: all are
    // built here, where a failure loses only this instance's types.
    for (const auto& file : file_descriptor_set_.file()) {
      if (const google::protobuf::FileDescriptor* built = pool_->FindFileByName(file.name())) {
        for (int i = 0; i < built->message_type_count(); ++i) {
          BuildLayerPrototypes(*message_factory_, *built->message_type(i));
        }
      }
    }
  } catch (...) {
    // An exception (out of memory) out of a build leaves the pool inside
    // that build, and protobuf ends the program when such a pool is
    // destroyed; the factory may hold a prototype half made over it. Both
    // are let go of unfreed instead; the next Init starts on new ones.
    static_cast<void>(message_factory_.release());
    static_cast<void>(pool_.release());
    file_descriptor_set_.Clear();
    throw;
  }
  initialized_ = true;
  return true;
}

const google::protobuf::Descriptor* LayerDescriptors::FindMessageTypeByName(const std::string& name) const {
  return pool_ ? pool_->FindMessageTypeByName(name) : nullptr;
}

google::protobuf::MessageFactory* LayerDescriptors::GetMessageFactory() const { return message_factory_.get(); }

const google::protobuf::FileDescriptorSet* LayerDescriptors::GetFileDescriptorSet() const {
  return &file_descriptor_set_;
}

}  // namespace quellan::decoder
