/*
 * Builds the inputs the decoder tests share: layer payloads that keep their source tree beside the
 * written bytes, so a test can compare a decoded layer with it, and a small catalog configuration
 * with the descriptors of its attribute types. Random layers are found by type name among the
 * generated messages, while attribute types exist only as descriptors made here.
 */
#include "mapsdk/decoder/tests/DecoderFixtures.h"

#include <google/protobuf/descriptor.h>

#include <stdexcept>
#include <utility>

#include "tests/support/PackedTreeWriter.h"
#include "tests/support/RandomPackedTree.h"

namespace quellan::decoder::test {

using google::protobuf::FieldDescriptorProto;

Payload RandomLayerPayload(const std::string& type, std::uint64_t seed) {
  const auto* descriptor = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
      "com.varnok.platform.schema.quellan.v1.layers." + type);
  if (descriptor == nullptr) {
    throw std::invalid_argument("no layer type " + type);
  }
  // A tree may come out empty, which writes no bytes; the next seeds fill it.
  for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
    std::unique_ptr<google::protobuf::Message> source(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
    // The attempt is added to a hundredfold seed, so retries of one seed do not run into the next:
    // seed 8 tries 800 to 899 and seed 9 starts at 900.
    tesk::test::RandomPackedTree(seed * 100 + attempt, {.max_depth = 2, .max_repeated = 2}).Fill(source.get());
    Payload payload = WritePayload(std::move(source));
    if (!payload.bytes.empty()) {
      return payload;
    }
  }
  throw std::invalid_argument("no non-empty tree of " + type);
}

Payload WritePayload(std::unique_ptr<google::protobuf::Message> source) {
  Payload payload;
  // Writing must come before the move, which leaves source null.
  payload.bytes = tesk::test::PackedTreeWriter().Write(*source);
  payload.source = std::move(source);
  return payload;
}

std::shared_ptr<const configuration::LayerConfiguration> LayerConfig(std::uint32_t index,
                                                                     const std::string& message_name) {
  // A new object on each call, so tests can tell two equal configurations apart by pointer.
  auto config = std::make_shared<configuration::LayerConfiguration>();
  config->set_layer_bitset_index(index);
  config->set_fully_qualified_message_name(message_name);
  return config;
}

google::protobuf::FileDescriptorProto AttributeFile() {
  google::protobuf::FileDescriptorProto file;
  file.set_name("attributes.proto");
  file.set_package("attributes");
  file.set_syntax("proto3");
  // Both types get the same fields, so only the type name tells their messages apart, not the
  // data.
  for (const char* name : {"BuildingAttribute", "Extra"}) {
    auto* message = file.add_message_type();
    message->set_name(name);
    auto* height = message->add_field();
    height->set_name("height");
    height->set_number(1);
    height->set_type(FieldDescriptorProto::TYPE_UINT32);
    height->set_label(FieldDescriptorProto::LABEL_REPEATED);
    auto* label = message->add_field();
    label->set_name("label");
    label->set_number(2);
    label->set_type(FieldDescriptorProto::TYPE_STRING);
    label->set_label(FieldDescriptorProto::LABEL_REPEATED);
  }
  return file;
}

configuration::Configuration RenderingConfiguration() {
  configuration::Configuration config;
  // Indexing a protobuf map inserts a missing key, so this line creates the group.
  auto& group = (*config.mutable_layer_groups())["rendering"];
  auto& layers = *group.mutable_layers_extended();
  layers["Building-14"].set_layer_bitset_index(3);
  layers["Building-14"].set_fully_qualified_message_name(
      "com.varnok.platform.schema.quellan.v1.layers.FeatureBaseLayer");
  layers["BuildingAttribute-14"].set_layer_bitset_index(9);
  layers["BuildingAttribute-14"].set_fully_qualified_message_name("attributes.BuildingAttribute");
  // Road has neither a message name nor an attribute layer paired with it.
  layers["Road-14"].set_layer_bitset_index(1);
  auto* feature = group.add_feature_layers_extended();
  // The pair refers to its layers by their whole keys, level suffix included.
  feature->set_base_layer("Building-14");
  feature->set_dynamic_attribute_layer("BuildingAttribute-14");
  *config.mutable_layer_descriptors()->add_file() = AttributeFile();
  return config;
}

std::vector<std::uint8_t> Bytes(const google::protobuf::Message& message) {
  // Ordinary protobuf wire format, which the configurations are read from, not the packed columns
  // that WritePayload makes.
  const std::string bytes = message.SerializeAsString();
  return {bytes.begin(), bytes.end()};
}

}  // namespace quellan::decoder::test
