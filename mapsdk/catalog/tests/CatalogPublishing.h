#pragma once

// What the catalog tests publish on a loopback data service: a partition
// with its blob, a layer-group index, and the "configuration" layer's two
// partitions. Each fixture decides what goes into them; the publishing is
// the same everywhere.

#include <cstdint>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "tests/support/LoopbackDataService.h"

namespace tesk::quellan::datastore::catalog_test {

/// Lists `partition` of `layer` under `handle` and serves `bytes` as its blob.
inline void PublishPartition(test::LoopbackDataService& service, const std::string& layer,
                             const std::string& partition, const std::string& handle, const std::string& bytes) {
  test::LoopbackDataService::Partition entry;
  entry.id = partition;
  entry.data_handle = handle;
  entry.data_size = static_cast<std::int64_t>(bytes.size());
  service.AddPartition(layer, entry);
  service.SetBlob(layer, handle, bytes);
}

/// Publishes the bundle index of `group` with the given roots, 1000 bytes each.
inline void PublishIndex(test::LoopbackDataService& service, const std::string& group,
                         const std::vector<std::uint64_t>& roots) {
  ::com::varnok::platform::schema::quellan::v1::index::LayerGroupIndex message;
  for (const auto root : roots) {
    message.add_bundle_roots(root);
    message.add_bundle_sizes(1000);
  }
  PublishPartition(service, "index", group, "i" + group, message.SerializeAsString());
}

/// Publishes `layer_groups` as "layer_groups" and one descriptors file
/// (package "ulvo", message "Attribute") as "layer_descriptors".
inline void PublishConfiguration(
    test::LoopbackDataService& service,
    const ::com::varnok::platform::schema::quellan::v1::configuration::Configuration& layer_groups) {
  ::com::varnok::platform::schema::quellan::v1::configuration::Configuration descriptors;
  auto* file = descriptors.mutable_layer_descriptors()->add_file();
  file->set_name("ulvo.proto");
  file->set_package("ulvo");
  file->add_message_type()->set_name("Attribute");
  PublishPartition(service, "configuration", "layer_descriptors", "hd", descriptors.SerializeAsString());
  PublishPartition(service, "configuration", "layer_groups", "hg", layer_groups.SerializeAsString());
}

}  // namespace tesk::quellan::datastore::catalog_test
