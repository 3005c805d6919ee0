#include "mapsdk/catalog/MapRegionsHelper.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <unordered_set>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/datastore/common/DataMismatch.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "mapsdk/offline/common/TileIdIntervalList.h"
#include "mapsdk/offline/common/VirtualRegionId.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kMapRegionsHelperLogTag = "MapRegionsHelper";

using Configuration = MapRegionsHelper::Configuration;
using Region = com::varnok::platform::schema::quellan::v1::configuration::Region;
using Clock = std::chrono::steady_clock;

/// The map packages of a complete configuration message, or null.
std::shared_ptr<Configuration> ParseQuietly(const std::vector<std::uint8_t>& bytes) {
  com::varnok::platform::schema::quellan::v1::configuration::Configuration message;
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) || !message.IsInitialized() ||
      !message.has_map_packages()) {
    return nullptr;
  }
  return std::make_shared<Configuration>(message.map_packages());
}

bool Lists(const google::protobuf::RepeatedPtrField<std::string>& views, const std::string& view) {
  return std::find(views.begin(), views.end(), view) != views.end();
}

bool IsHiddenForPoliticalView(const Region& region, const std::optional<std::string>& political_view) {
  if (!political_view) {
    return !region.political_view_ids().empty();
  }
  if (!region.political_view_ids().empty()) {
    return !Lists(region.political_view_ids(), *political_view);
  }
  return Lists(region.political_view_id_exceptions(), *political_view);
}

/// The parent links of a configuration's regions for the sizing walks: the
/// first region of each id, and each parent's children in list order.
class RegionLinks {
 public:
  explicit RegionLinks(const Configuration& configuration) {
    for (const Region& region : configuration.regions()) {
      regions_.emplace(region.id(), &region);
      children_[region.parent_id()].push_back(&region);
    }
  }

  const Region* Find(std::uint64_t id) const {
    const auto found = regions_.find(id);
    return found == regions_.end() ? nullptr : found->second;
  }

  const std::vector<const Region*>& ChildrenOf(std::uint64_t id) const {
    static const std::vector<const Region*> kNone;
    const auto found = children_.find(id);
    return found == children_.end() ? kNone : found->second;
  }

 private:
  std::unordered_map<std::uint64_t, const Region*> regions_;
  std::unordered_map<std::uint64_t, std::vector<const Region*>> children_;
};

class SizeCalculator {
 public:
  SizeCalculator(const Configuration& configuration, const MapRegionsHelper::IndexMap& indexes)
      : layer_groups_(configuration.layer_groups()), indexes_(indexes) {}

  /// Sizes the region unless its id is sized already.
  void Add(const Region& region) {
    if (sizes_.count(region.id()) != 0) {
      return;
    }
    sizes_.emplace(region.id(), layer_groups_.empty() || IsVirtualRegionId(region.id()) ? FromBundles(region)
                                                                                          : FromStatistics(region));
  }

  MapRegionsHelper::SharedRegionSizes Take() {
    return std::make_shared<const MapRegionsHelper::RegionSizes>(std::move(sizes_));
  }

 private:
  RegionSize FromStatistics(const Region& region) const {
    RegionSize size;
    const auto& statistics = region.layer_group_statistics();
    // The i-th statistics entry belongs to the i-th layer group; entries past
    // the last layer group name nothing.
    const int count = std::min(statistics.size(), layer_groups_.size());
    if (statistics.size() > layer_groups_.size()) {
      TESK_LOG_WARNING(kMapRegionsHelperLogTag,
                       "CalculateSizes, more layer group statistics than layer groups, region_id=%llu, "
                       "statistics=%d, layer_groups=%d",
                       static_cast<unsigned long long>(region.id()), statistics.size(), layer_groups_.size());
    }
    size.layer_groups.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      LayerGroupSize group{layer_groups_.Get(i), statistics.Get(i).size(), statistics.Get(i).compressed_kbytes() << 10};
      size.size += group.size;
      size.compressed_size += group.compressed_size;
      size.layer_groups.push_back(std::move(group));
    }
    return size;
  }

  RegionSize FromBundles(const Region& region) const;

  const google::protobuf::RepeatedPtrField<std::string>& layer_groups_;
  const MapRegionsHelper::IndexMap& indexes_;
  MapRegionsHelper::RegionSizes sizes_;
};

RegionSize SizeCalculator::FromBundles(const Region& region) const {
  RegionSize size;
  if (indexes_.empty()) {
    return size;
  }
  TileIdIntervalList tiles;
  for (const std::uint64_t tile : region.data_tiles()) {
    tiles.Insert(tile);
  }
  // Layer groups in name order, each summed over the bundles that the
  // region's tiles, their ancestors or their descendants fall into.
  for (const auto& [layer_group, index] : indexes_) {
    LayerGroupSize group{layer_group, 0, 0};
    if (index) {
      tiles.ForEachCovered(
          index->GetBundles(),
          [&group](const Bundle& bundle) {
            group.size += bundle.size;
            group.compressed_size += bundle.compressed_size;
          },
          0, 31);
    }
    size.size += group.size;
    size.compressed_size += group.compressed_size;
    size.layer_groups.push_back(std::move(group));
  }
  return size;
}

void LogElapsed(Clock::time_point started) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
  TESK_LOG_DEBUG(kMapRegionsHelperLogTag, "CalculateSizes, time=%llu mcs",
                 static_cast<unsigned long long>(elapsed / 1000));
}

std::string ErrorText(const client::ApiError& error) { return ErrorToString(ToDataStoreError(error.GetErrorCode())); }

}  // namespace

std::shared_ptr<Configuration> MapRegionsHelper::ParseMapRegions(const std::vector<std::uint8_t>& bytes) {
  auto configuration = ParseQuietly(bytes);
  if (!configuration) {
    TESK_LOG_WARNING(kMapRegionsHelperLogTag, "ParseMapRegions: invalid configuration data");
  }
  return configuration;
}

void MapRegionsHelper::FilterRegions(Configuration& configuration, const std::optional<std::string>& political_view) {
  auto& regions = *configuration.mutable_regions();
  std::unordered_set<std::uint64_t> seen;
  int kept = 0;
  for (int i = 0; i < regions.size(); ++i) {
    const Region& region = regions.Get(i);
    // A hidden region still claims its id, so a later region of the same id
    // goes too.
    const bool first = seen.insert(region.id()).second;
    if (first && !IsHiddenForPoliticalView(region, political_view)) {
      regions.SwapElements(i, kept++);
    }
  }
  regions.DeleteSubrange(kept, regions.size() - kept);
}

MapRegionsHelper::MapRegionsDataResponse MapRegionsHelper::ParseMapRegionsData(
    const std::optional<std::string>& political_view, const loader::DataStructureType& data) {
  RequestTagScope tags;
  tags.SetCatalogVkn(data.catalog_vkn);
  tags.SetCatalogVersion(data.catalog_version);
  const std::size_t handle = data.catalog_handle;
  // An answer that never came counts as a failed one.
  const auto map_packages = data.map_packages_data.value_or(loader::DataStructureType::MapPackagesResponse{});
  if (!map_packages.IsSuccessful()) {
    TESK_LOG_WARNING(kMapRegionsHelperLogTag,
                     "ParseMapRegionsData: failed to get map packages data, catalog_handle=%zu, error=%s", handle,
                     ErrorText(map_packages.GetError()).c_str());
    return MapRegionsDataResponse(DownloadError(map_packages.GetError()),
                                  std::string(map_packages.GetError().GetMessage()));
  }
  const auto configuration = data.configuration.value_or(loader::DataStructureType::ConfigurationResponse{});
  if (!configuration.IsSuccessful()) {
    TESK_LOG_WARNING(kMapRegionsHelperLogTag,
                     "ParseMapRegionsData: failed to get configuration, catalog_handle=%zu, error=%s", handle,
                     ErrorText(configuration.GetError()).c_str());
    return MapRegionsDataResponse(ToDataStoreError(configuration.GetError().GetErrorCode()),
                                  std::string(configuration.GetError().GetMessage()));
  }
  const auto indexes = data.indexes.value_or(loader::DataStructureType::IndexesResponse{Error::kUnknown});
  if (!indexes.IsSuccessful()) {
    TESK_LOG_WARNING(kMapRegionsHelperLogTag,
                     "ParseMapRegionsData: failed to get indexes, catalog_handle=%zu, error=%s", handle,
                     ErrorToString(indexes.GetError()).c_str());
    return MapRegionsDataResponse::FailedLike(indexes);
  }
  const auto& bytes = map_packages.GetResult();
  if (!bytes) {
    TESK_LOG_WARNING(kMapRegionsHelperLogTag, "ParseMapRegionsData: map packages data is null, catalog_handle=%zu",
                     handle);
    return Error::kInvalidData;
  }
  auto regions = ParseQuietly(*bytes);
  if (!regions) {
    TESK_LOG_WARNING(kMapRegionsHelperLogTag, "ParseMapRegionsData: invalid configuration data, catalog_handle=%zu",
                     handle);
    return Error::kInvalidData;
  }
  FilterRegions(*regions, political_view);
  // A context of its own: nobody else can cancel it.
  auto sizes = CalculateSizes(*regions, indexes.GetResult(), client::CancellationContext());
  if (!sizes.IsSuccessful()) {
    TESK_LOG_WARNING(kMapRegionsHelperLogTag,
                     "ParseMapRegionsData: failed to calculate region sizes, catalog_handle=%zu", handle);
    return sizes.GetError();
  }
  return MapRegionsData{std::move(regions), sizes.MoveResult()};
}

MapRegionsHelper::SizesResponse MapRegionsHelper::CalculateSizes(const Configuration& configuration,
                                                                  const IndexMap& indexes,
                                                                  const std::vector<std::uint64_t>& region_ids) {
  const auto started = Clock::now();
  const RegionLinks links(configuration);
  SizeCalculator calculator(configuration, indexes);
  // Parent ids come from outside: both walks stop at an id they have seen.
  for (const std::uint64_t id : region_ids) {
    std::unordered_set<std::uint64_t> visited{id};
    for (const Region* region = links.Find(id); region != nullptr;) {
      if (region->id() != id) {
        calculator.Add(*region);
      }
      if (!visited.insert(region->parent_id()).second) {
        break;
      }
      region = links.Find(region->parent_id());
    }
    visited.clear();
    std::deque<const Region*> pending;
    if (const Region* start = links.Find(id)) {
      pending.push_back(start);
    }
    while (!pending.empty()) {
      const Region* region = pending.front();
      pending.pop_front();
      if (!visited.insert(region->id()).second) {
        continue;
      }
      calculator.Add(*region);
      for (const Region* child : links.ChildrenOf(region->id())) {
        pending.push_back(child);
      }
    }
  }
  LogElapsed(started);
  return calculator.Take();
}

MapRegionsHelper::SizesResponse MapRegionsHelper::CalculateSizes(const Configuration& configuration,
                                                                  const IndexMap& indexes,
                                                                  const client::CancellationContext& context) {
  const auto started = Clock::now();
  SizeCalculator calculator(configuration, indexes);
  for (const Region& region : configuration.regions()) {
    if (context.IsCancelled()) {
      TESK_LOG_DEBUG(kMapRegionsHelperLogTag, "CalculateSizes, operation cancelled");
      return Error::kRequestCancelled;
    }
    calculator.Add(region);
  }
  LogElapsed(started);
  return calculator.Take();
}

bool MapRegionsHelper::ExtendMapPackageConfiguration(const std::shared_ptr<Configuration>& configuration,
                                                     std::uint64_t region_id, const std::vector<std::uint64_t>& tiles) {
  if (!configuration) {
    return false;
  }
  const auto& regions = configuration->regions();
  if (std::any_of(regions.begin(), regions.end(), [&](const Region& region) { return region.id() == region_id; })) {
    TESK_LOG_DEBUG(kMapRegionsHelperLogTag,
                   "Failed to extend MapPackageConfiguration, duplicate region id, new_region_id=%llu",
                   static_cast<unsigned long long>(region_id));
    return false;
  }
  Region* region = configuration->add_regions();
  region->set_id(region_id);
  region->mutable_data_tiles()->Reserve(static_cast<int>(tiles.size()));
  for (const std::uint64_t tile : tiles) {
    region->add_data_tiles(tile);
  }
  TESK_LOG_DEBUG(kMapRegionsHelperLogTag, "MapPackageConfiguration extended, new_region_id=%llu",
                 static_cast<unsigned long long>(region_id));
  return true;
}

MapRegionsHelper::MapRegionsData MapRegionsHelper::MergeMapRegionsData(const std::vector<MapRegionsData>& data) {
  if (data.empty()) {
    return {};
  }
  if (data.size() == 1) {
    return data.front();
  }
  auto sizes = data.front().region_sizes ? std::make_shared<RegionSizes>(*data.front().region_sizes)
                                         : std::make_shared<RegionSizes>();
  for (std::size_t i = 1; i < data.size(); ++i) {
    if (data[i].region_sizes) {
      for (const auto& [id, size] : *data[i].region_sizes) {
        (*sizes)[id] += size;
      }
    }
  }
  auto merged = std::make_shared<Configuration>();
  std::unordered_set<std::uint64_t> copied;
  for (const auto& element : data) {
    if (!element.map_package_configuration) {
      continue;
    }
    for (const Region& region : element.map_package_configuration->regions()) {
      if (copied.insert(region.id()).second) {
        *merged->add_regions() = region;
      }
    }
  }
  return {std::move(merged), std::move(sizes)};
}

}  // namespace tesk::quellan::datastore
