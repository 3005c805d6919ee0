// A catalog's map packages are downloaded. Whatever the bytes, parsing,
// filtering for a political view, sizing, extending and merging the regions
// end without crashing or hanging (parent ids may form cycles), and the
// answers stay consistent with the regions they describe.
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "fuzz/support/QuietProtobufTarget.h"
#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/catalog/MapRegionsHelper.h"

namespace {

using tesk::quellan::datastore::BundlesIndex;
using tesk::quellan::datastore::MapRegionsHelper;

/// Bundles at levels 0 to 3 and one deep root, so that regions sized from
/// tiles walk both passes.
const MapRegionsHelper::IndexMap& FixedIndexes() {
  // Built on the first call and then shared by all inputs, so a given input is always measured
  // against the same bundles.
  static const MapRegionsHelper::IndexMap indexes = [] {
    auto message = std::make_shared<com::varnok::platform::schema::quellan::v1::index::LayerGroupIndex>();
    for (const std::uint64_t root : {1ull, 5ull, 6ull, 21ull, 22ull, 26ull, 85ull, 90ull, 4611686018427387904ull}) {
      message->add_bundle_roots(root);
      // Both values derive from the root, so neighbouring bundles differ: root 85 gets size 86 and
      // compressed value 1, while root 21 gets size 22 and compressed value 0.
      message->add_bundle_sizes(root % 1000 + 1);
      message->add_bundle_compressed_kbytes(root % 7);
    }
    // The second index is built from a null message, so sizing also meets an index that has no
    // bundles behind it.
    return MapRegionsHelper::IndexMap{{"rendering", std::make_shared<const BundlesIndex>(message)},
                                      {"routing", std::make_shared<const BundlesIndex>(nullptr)}};
  }();
  return indexes;
}

using tesk::fuzz::Check;
using tesk::fuzz::Quiet;

// Keeps the configuration's order and any duplicates, which lets callers compare order as well as
// content.
std::vector<std::uint64_t> IdsOf(const MapRegionsHelper::Configuration& configuration) {
  std::vector<std::uint64_t> ids;
  for (const auto& region : configuration.regions()) {
    ids.push_back(region.id());
  }
  return ids;
}

// Works on its own copy because filtering changes the configuration in place; `parsed` must stay
// whole for the next view.
void Exercise(const MapRegionsHelper::Configuration& parsed, const std::optional<std::string>& view) {
  auto configuration = std::make_shared<MapRegionsHelper::Configuration>(parsed);
  MapRegionsHelper::FilterRegions(*configuration, view);
  const auto ids = IdsOf(*configuration);
  // The size comparisons below count one entry per region, which holds only while the filtered ids
  // are unique.
  Check(std::unordered_set<std::uint64_t>(ids.begin(), ids.end()).size() == ids.size());

  const auto& indexes = FixedIndexes();
  const auto all = MapRegionsHelper::CalculateSizes(*configuration, indexes, tesk::client::CancellationContext());
  Check(all.IsSuccessful() && all.GetResult()->size() == ids.size());
  // The ids come from the unfiltered regions, so they may repeat or name regions the filter
  // dropped. Whatever is returned must still match the full calculation.
  const auto some = MapRegionsHelper::CalculateSizes(*configuration, indexes, IdsOf(parsed));
  Check(some.IsSuccessful());
  for (const auto& [id, size] : *some.GetResult()) {
    Check(all.GetResult()->at(id) == size);
  }

  const MapRegionsHelper::MapRegionsData data{configuration, all.GetResult()};
  // Merging the data with itself must add nothing and keep the region order.
  const auto merged = MapRegionsHelper::MergeMapRegionsData({data, data});
  Check(IdsOf(*merged.map_package_configuration) == ids);
  Check(merged.region_sizes->size() == ids.size());

  // The top bit joined with the region count: three regions give 0x8000000000000003. An input may
  // already hold that id, and then extending must report false.
  const std::uint64_t virtual_id = (std::uint64_t{1} << 63) | ids.size();
  const bool extended = MapRegionsHelper::ExtendMapPackageConfiguration(configuration, virtual_id, {1, 5, 21});
  Check(extended != std::unordered_set<std::uint64_t>(ids.begin(), ids.end()).count(virtual_id));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Quiet();
  if (size > static_cast<size_t>(INT32_MAX)) {
    return 0;
  }
  const auto parsed = MapRegionsHelper::ParseMapRegions(std::vector<std::uint8_t>(data, data + size));
  if (!parsed) {
    return 0;
  }
  Exercise(*parsed, std::nullopt);
  Exercise(*parsed, std::string("X"));
  // Takes a view that the input itself names, so the filter has something to match; stopping at
  // the first one bounds the work per input.
  for (const auto& region : parsed->regions()) {
    if (!region.political_view_ids().empty()) {
      Exercise(*parsed, region.political_view_ids(0));
      break;
    }
  }
  return 0;
}
