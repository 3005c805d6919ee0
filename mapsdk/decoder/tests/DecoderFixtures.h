#pragma once

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "mapsdk/decoder/Layer.h"

namespace quellan::decoder::test {

/// A layer message tree and its packed-column bytes.
struct Payload {
  std::unique_ptr<google::protobuf::Message> source;
  std::string bytes;

  const void* data() const { return bytes.data(); }
  int size() const { return static_cast<int>(bytes.size()); }
};

/// A small random tree of the generated layer type `type` (its short name,
/// e.g. "SegmentLayer"), written in the packed-column format.
Payload RandomLayerPayload(const std::string& type, std::uint64_t seed);

/// A tree of any message type written in the packed-column format.
Payload WritePayload(std::unique_ptr<google::protobuf::Message> source);

std::shared_ptr<const configuration::LayerConfiguration> LayerConfig(std::uint32_t index,
                                                                     const std::string& message_name = "");

/// A descriptor file of attribute layer types in package "attributes":
/// "BuildingAttribute" and "Extra" (fields height = 1 and label = 2).
google::protobuf::FileDescriptorProto AttributeFile();

/// A catalog configuration of group "rendering": "Building-14" at index 3,
/// paired with "BuildingAttribute-14" at 9, and "Road-14" at 1; the
/// descriptor set holds AttributeFile().
configuration::Configuration RenderingConfiguration();

std::vector<std::uint8_t> Bytes(const google::protobuf::Message& message);

}  // namespace quellan::decoder::test
