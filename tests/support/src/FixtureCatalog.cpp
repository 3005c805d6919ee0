/*
 * Fills a LoopbackDataService with small catalog records for tests: configuration, group indexes
 * and tile bundles. Each kind is built as bytes and handed to Publish, which stores a partition
 * entry and its blob under one shared data handle. Handles are made from a prefix plus the group
 * or tile, so the same input gives the same handle on every run.
 */
#include "tests/support/FixtureCatalog.h"

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "tests/support/BundleBuilder.h"

namespace tesk::test {

// Describes a single proto3 message, ulvo.Attribute, with one int32 field, value = 1. A layer
// whose message_name refers to it must use that package and name.
std::string FixtureCatalog::AttributeDescriptorsRecord() {
  namespace proto = com::varnok::platform::schema::quellan::v1::configuration;
  proto::Configuration descriptors;
  auto* file = descriptors.mutable_layer_descriptors()->add_file();
  file->set_name("ulvo.proto");
  file->set_package("ulvo");
  file->set_syntax("proto3");
  auto* message = file->add_message_type();
  message->set_name("Attribute");
  auto* field = message->add_field();
  field->set_name("value");
  field->set_number(1);
  field->set_type(google::protobuf::FieldDescriptorProto::TYPE_INT32);
  field->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
  return descriptors.SerializeAsString();
}

void FixtureCatalog::PublishConfiguration(const Groups& groups) {
  namespace proto = com::varnok::platform::schema::quellan::v1::configuration;
  proto::Configuration configuration;
  for (const auto& [group, layers] : groups) {
    // Indexing the map creates the entry, so a group without layers is still published. A layer
    // key given twice in a group keeps the values of the last one.
    auto& entry = (*configuration.mutable_layer_groups())[group];
    for (const Layer& layer : layers) {
      auto& layer_entry = (*entry.mutable_layers_extended())[layer.key];
      layer_entry.set_layer_bitset_index(layer.bitset_index);
      layer_entry.set_fully_qualified_message_name(layer.message_name);
    }
  }
  Publish("configuration", "layer_descriptors", "hd", AttributeDescriptorsRecord());
  Publish("configuration", "layer_groups", "hg", configuration.SerializeAsString());
}

void FixtureCatalog::PublishIndex(const std::string& group, const std::vector<std::uint64_t>& roots) {
  ::com::varnok::platform::schema::quellan::v1::index::LayerGroupIndex message;
  for (const auto root : roots) {
    // Roots and sizes are parallel lists, so one size must be added per root. The 1000 is a fixed
    // figure, not the length of a published bundle.
    message.add_bundle_roots(root);
    message.add_bundle_sizes(1000);
  }
  Publish("index", group, "i" + group, message.SerializeAsString());
}

void FixtureCatalog::PublishBundle(const std::string& group, const geo::TileKey& root,
                                   const std::vector<std::uint8_t>& bytes) {
  const std::string handle = "b" + group + root.ToTileId();
  Publish(group, root.ToTileId(), handle, std::string(bytes.begin(), bytes.end()));
  // The quad tree must name the same handle the blob was stored under, or a lookup through it
  // would miss the bundle. The handle enters the JSON unescaped, so the group name must hold no
  // quote or backslash.
  service_.SetQuadTree(group, root.ToTileId(), 4,
                       R"({"subQuads":[{"subQuadKey":"1","version":7,"dataHandle":")" + handle +
                           R"("}],"parentQuads":[]})");
}

std::vector<std::uint8_t> FixtureCatalog::RootBundle(const std::map<std::uint32_t, std::string>& payloads) {
  return BundleBuilder().AddRange(1, BundleBuilder::LayerSet(payloads)).Build();
}

void FixtureCatalog::Publish(const std::string& layer, const std::string& partition, const std::string& handle,
                             const std::string& bytes) {
  LoopbackDataService::Partition entry;
  entry.id = partition;
  entry.data_handle = handle;
  // Taken from the bytes themselves, so the partition's size agrees with the blob stored below.
  entry.data_size = static_cast<std::int64_t>(bytes.size());
  service_.AddPartition(layer, entry);
  service_.SetBlob(layer, handle, bytes);
}

}  // namespace tesk::test
