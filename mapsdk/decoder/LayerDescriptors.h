#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quellan::decoder {

/// The message types of a catalog's layers as run-time descriptors, built
/// once from the catalog configuration, then shared read-only.
class LayerDescriptors {
 public:
  LayerDescriptors();
  virtual ~LayerDescriptors();
  LayerDescriptors(const LayerDescriptors&) = delete;
  LayerDescriptors& operator=(const LayerDescriptors&) = delete;

  /// Builds the descriptor files of the configuration bytes. False when
  /// already initialized or when the bytes do not parse; a file that fails
  /// to build is logged and skipped.
  virtual bool Init(const std::vector<std::uint8_t>& bytes);
  virtual const google::protobuf::Descriptor* FindMessageTypeByName(const std::string& name) const;
  virtual google::protobuf::MessageFactory* GetMessageFactory() const;
  virtual const google::protobuf::FileDescriptorSet* GetFileDescriptorSet() const;

 private:
  bool initialized_ = false;
  google::protobuf::DescriptorPool pool_;
  google::protobuf::FileDescriptorSet file_descriptor_set_;
  mutable google::protobuf::DynamicMessageFactory message_factory_;
};

}  // namespace quellan::decoder
