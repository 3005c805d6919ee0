#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include <cstdint>
#include <memory>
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

  /// Builds the descriptor files of the configuration bytes, and the
  /// message factory's prototype of every type they hold, so that no later
  /// decode meets a first build. False when already initialized or when the
  /// bytes do not parse; a file that fails to build is logged and skipped.
  /// Memory that cannot be had throws std::bad_alloc and leaves the
  /// instance uninitialized, with no types; a later call may build them.
  virtual bool Init(const std::vector<std::uint8_t>& bytes);
  virtual const google::protobuf::Descriptor* FindMessageTypeByName(const std::string& name) const;
  /// Null only after a build that threw (FindMessageTypeByName then finds
  /// nothing).
  virtual google::protobuf::MessageFactory* GetMessageFactory() const;
  virtual const google::protobuf::FileDescriptorSet* GetFileDescriptorSet() const;

 private:
  bool initialized_ = false;
  /// Both null only after a build that threw (see Init).
  std::unique_ptr<google::protobuf::DescriptorPool> pool_;
  std::unique_ptr<google::protobuf::DynamicMessageFactory> message_factory_;
  google::protobuf::FileDescriptorSet file_descriptor_set_;
};

}  // namespace quellan::decoder
