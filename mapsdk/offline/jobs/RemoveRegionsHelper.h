#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/common/JournalEnums.h"
#include "mapsdk/offline/common/RegionStatusRecord.h"
#include "mapsdk/offline/jobs/slices/PrefetchSlice.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"

namespace tesk::quellan::datastore {

class MapRegionsCommonJournal;

/// Deletes the cached bundles of offline map regions of one catalog while
/// sparing every bundle that a region staying behind still covers (by its
/// tiles or by its layer groups' virtual-tiling tile sets). Each region whose
/// data it has handled is reported through the callback, whose owner takes
/// the region out of the installed-regions journal.
///
/// Built by one job just before one removal operation and dropped after it;
/// it indexes into its own region list, so it is neither copied nor moved.
/// Runs on the calling thread and blocks; no lock of its own. The callback
/// runs synchronously on that thread. Cancellation is read from the context
/// between pieces of work; an empty context never cancels.
///
/// Log tag "RemoveRegionsHelper".
class RemoveRegionsHelper {
 public:
  /// (region id, ids of the regions that stay).
  using RegionRemovedCallback = std::function<void(std::uint64_t, const std::vector<std::uint64_t>&)>;
  using NoResultResponse = client::ApiResponse<client::ApiNoResult, Error>;
  using IdsResponse = client::ApiResponse<std::vector<std::uint64_t>, Error>;
  using IndexMap = std::map<std::string, std::shared_ptr<const BundlesIndex>>;

  RemoveRegionsHelper(std::vector<MapRegionStatus> regions, client::CancellationContext context,
                      RegionRemovedCallback callback);

  RemoveRegionsHelper(const RemoveRegionsHelper&) = delete;
  RemoveRegionsHelper& operator=(const RemoveRegionsHelper&) = delete;

  /// Undoes a cancelled prefetch slice by slice (the slices of one region
  /// follow each other), sparing the bundles of `regions_to_keep`. A region
  /// closes with the first failure among its slices. Cancellation answers
  /// kRequestCancelled and reports no region whose data was not deleted.
  NoResultResponse RemovePrefetchedData(const std::vector<std::string>& layer_groups, UlvoCatalog& catalog,
                                        const PrefetchSliceList& slices, std::vector<std::uint64_t> regions_to_remove,
                                        std::vector<std::uint64_t> regions_to_keep,
                                        CatalogMetadataType metadata_type);

  /// Deletes the bundles of the regions to remove in the given layer-group
  /// indexes and answers the ids of the regions completed, in request order;
  /// kUnknown when none completed, kRequestCancelled when cancelled.
  IdsResponse RemoveRegionsData(const IndexMap& indexes, UlvoCatalog& catalog,
                                const std::vector<std::uint64_t>& regions_to_remove,
                                const std::vector<std::uint64_t>& regions_to_keep, CatalogMetadataType metadata_type,
                                bool skip_callback);

  /// After RemoveRegionsData: the ids among `ids` whose cached data a
  /// deletion has reached, either bundles deleted for them or bundles they
  /// share with another region that were deleted for that one. A removal
  /// that stopped early (cancelled, failed) leaves the other regions whole.
  std::set<std::uint64_t> TouchedRegions(const IndexMap& indexes, const std::vector<std::uint64_t>& ids) const;

  /// Whether every bundle that the region covers in its layer groups (the
  /// bundles RemoveRegionsData would delete for it, protection aside) is
  /// cached. A group without an index in `indexes` tells nothing and passes.
  /// Blocking cache reads.
  static bool HoldsRegionData(const MapRegionStatus& region, const IndexMap& indexes, UlvoCatalog& catalog,
                              CatalogMetadataType metadata_type);

  /// Deletes every bundle covered by the regions' tiles in the catalog's
  /// cached indexes of the layer groups, without protection; the first
  /// failing (region, layer group) pair ends it.
  static NoResultResponse RemoveRegionsBundles(const std::vector<MapRegionStatus>& regions,
                                               const std::vector<std::string>& layer_groups, UlvoCatalog& catalog,
                                               CatalogMetadataType metadata_type);

  /// Ids of the regions not in `ids`, in order, duplicates kept.
  static std::vector<std::uint64_t> RegionsNotIn(const std::vector<MapRegionStatus>& regions,
                                                 const std::set<std::uint64_t>& ids);

  /// A callback that removes the region from the journal for the catalog and
  /// stores the journal each time. Both are held by reference.
  static RegionRemovedCallback MakeRegionRemovedCallback(MapRegionsCommonJournal& journal,
                                                         const std::string& catalog_vkn);

  /// Deletes the bundles with these roots in the layer group's layer, as
  /// tiles or as partitions; goes on after a failure and answers the last.
  static NoResultResponse RemoveBundleSet(UlvoCatalog& catalog, const std::string& layer_group,
                                          const std::set<std::uint64_t>& roots, CatalogMetadataType metadata_type);

 private:
  using ProtectedBundles = std::map<std::string, std::set<std::uint64_t>>;

  bool IsCancelled() const;
  bool HasNoAncestorIn(const std::vector<std::uint64_t>& list, std::uint64_t id) const;
  void CollectProtectedBundles(const std::vector<std::uint64_t>& keep_list, const std::string& layer_group,
                               const BundlesIndex& index, const UlvoCatalog::CatalogConfigurationPtr& configuration,
                               std::set<std::uint64_t>& protected_set) const;

  std::vector<MapRegionStatus> regions_;
  /// The configuration RemoveRegionsData looked up tile sets with.
  UlvoCatalog::CatalogConfigurationPtr configuration_;
  /// Per layer group, the bundle roots RemoveRegionsData tried to delete.
  ProtectedBundles attempted_;
  std::unordered_map<std::uint64_t, const MapRegionStatus*> index_;
  client::CancellationContext context_;
  RegionRemovedCallback callback_;
};

}  // namespace tesk::quellan::datastore
