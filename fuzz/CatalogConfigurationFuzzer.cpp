// Catalog configurations are downloaded. Whatever the bytes, the catalog
// configuration, every layer group built from it and the layer descriptors
// answer without crashing, and a group's answers survive its own
// serialization.
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/support/QuietProtobufTarget.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "mapsdk/decoder/LayerDescriptors.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"

namespace {

using quellan::decoder::CatalogConfiguration;
using quellan::decoder::LayerDescriptors;
using quellan::decoder::LayerGroupConfiguration;

using tesk::fuzz::Check;
using tesk::fuzz::Quiet;

// Compares a group with its copy read back from the serialized form, and checks rules that hold
// within the group alone.
void Query(const LayerGroupConfiguration& group, const LayerGroupConfiguration& reread) {
  Check(group.GetLevels() == reread.GetLevels());
  for (std::uint32_t level : group.GetLevels()) {
    const auto names = group.GetLayers(level);
    Check(names == reread.GetLayers(level));
    // An empty name list must still give a mask for each level the group lists, while a single
    // listed name must give one with a bit set.
    const auto all = group.GetLayerMask({}, level);
    Check(all.has_value() && all == reread.GetLayerMask({}, level));
    for (const auto& name : names) {
      const auto mask = group.GetLayerMask({name}, level);
      Check(mask.has_value() && mask->Any());
      Check(group.GetLayerConfiguration(name, level) != nullptr);
      (void)group.IsFeatureBaseLayer(name, level);
    }
    (void)group.GetLayerMask({"", "Unknown"}, level);
  }
  // A missing level and kLevelCount, the first number past the range, must both give no mask.
  Check(!group.GetLayerMask({}, std::nullopt));
  Check(!group.GetLayerMask({}, LayerGroupConfiguration::kLevelCount));
  // The indexes sit at the edges of 64-bit words and of the allowed range, and include the invalid
  // marker, so the lookups must also bear indexes without a layer.
  for (std::uint32_t index : {0u, 1u, 7u, 63u, 64u, LayerGroupConfiguration::kMaxLayerBitsetIndex,
                              LayerGroupConfiguration::kInvalidLayerBitsetIndex}) {
    const auto layer = group.GetLayer(index);
    Check(group.IsFeatureBaseLayer(index) == reread.IsFeatureBaseLayer(index));
    if (group.IsAttributeLayer(index)) {
      Check(!group.GetFeatureBaseLayerName(index).empty());
    }
    (void)layer;
  }
  Check(group.IterateLayers([](const std::string&, const auto&) {}));
  (void)group.VirtualTilingLevel();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Quiet();
  // Larger inputs are skipped because protobuf's array parsing takes its length as an int.
  if (size > static_cast<size_t>(INT32_MAX)) {
    return 0;
  }
  const std::vector<std::uint8_t> bytes(data, data + size);
  if (const auto catalog = CatalogConfiguration::Create(bytes)) {
    for (const auto& name : catalog->GetLayerGroups()) {
      const auto group = catalog->GetLayerGroupConfiguration(name);
      if (!group) {
        continue;
      }
      // Asking for the same name again must give an answer equal to the first.
      Check(catalog->GetLayerGroupConfiguration(name) == group);
      const std::string serialized = group->Serialize();
      LayerGroupConfiguration reread(name);
      Check(reread.Init(std::vector<std::uint8_t>(serialized.begin(), serialized.end())));
      Query(*group, reread);
      for (std::uint32_t level : group->GetLevels()) {
        for (const auto& layer : group->GetLayers(level)) {
          // Each layer found through a group must also be traceable from its name back to some
          // group.
          Check(catalog->GetLayerGroupName(layer).has_value());
        }
      }
    }
  }
  // The same bytes are tried again as layer descriptors, whether or not they made a catalog.
  LayerDescriptors descriptors;
  if (descriptors.Init(bytes)) {
    for (const auto& file : descriptors.GetFileDescriptorSet()->file()) {
      for (const auto& message : file.message_type()) {
        // Package "a.b" with message "M" gives "a.b.M"; without a package the name stays "M", with
        // no leading dot. A name that the lookup does not find is passed over.
        const std::string full_name = file.package().empty() ? message.name() : file.package() + "." + message.name();
        if (const auto* descriptor = descriptors.FindMessageTypeByName(full_name)) {
          const auto* prototype = descriptors.GetMessageFactory()->GetPrototype(descriptor);
          Check(prototype != nullptr);
          // New() hands its message to the caller, so the unique_ptr frees it within the loop,
          // while descriptors still exists.
          std::unique_ptr<google::protobuf::Message> instance(prototype->New());
          Check(instance->GetDescriptor() == descriptor);
        }
      }
    }
  }
  return 0;
}
