#pragma once

#include <cstdint>
#include <forward_list>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/catalog/MapRegionsHelper.h"
#include "mapsdk/catalog/NonOwningPtr.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/common/JournalEnums.h"
#include "mapsdk/offline/common/RegionStatusRecord.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::quellan::datastore {

/// Removes from the protected cache what one version of a catalog (the old
/// one) holds and another version of the same catalog (the new one) does not
/// need: bundles, "index" partitions, configuration partitions and the
/// release-timestamp record. Around each removal it protects the new
/// version's copy of the same data and releases it afterwards, so whatever
/// the versions share survives. A partition that is protected already when
/// the helper needs it is kept and never released by the helper: only the
/// partition protections it took itself are given back.
///
/// Init plans the work once. The plan is then consumed either in bounded
/// steps (StepClear: at most 200 tiles of one slice or 200 partitions per
/// call) or in one go (ProtectNewData, the caller's own removal of the old
/// keys, ReleaseNewData). Protection marks are stored by the cache at once;
/// the helper releases what it protected however the plan ends (also on
/// destruction midway), and a new plan releases the marks of its keep sets
/// first, so a plan given up by a killed process leaves no mark for good.
///
/// Owned by one job and used from one task at a time; no lock. The catalogs
/// are not owned and must outlive the helper. Log tag "ClearCatalogHelper".
class ClearCatalogHelper {
 public:
  struct Progress {
    std::uint64_t tiles_total = 0;
    std::uint64_t tiles_done = 0;
    std::uint64_t partitions_total = 0;
    std::uint64_t partitions_done = 0;
    bool in_progress = false;

    bool operator==(const Progress&) const = default;
  };
  using ProgressResponse = client::ApiResponse<Progress, Error>;
  using StepResponse = client::ApiResponse<bool, Error>;
  using MapPackageConfiguration = MapRegionsHelper::Configuration;

  struct RegionGroup {
    std::set<std::uint64_t> old_region_ids;
    std::set<std::uint64_t> new_region_ids;
  };

  struct TileSlice {
    std::string layer_group;
    bool tiles_protected = false;
    std::vector<std::uint64_t> tiles_to_keep;
    std::vector<std::uint64_t> tiles_to_remove;
    std::set<std::uint64_t> region_ids;
  };

  struct PartitionEntry {
    std::string layer;
    std::string partition_id;
  };

  static constexpr std::size_t kStepLimit = 200;

  ClearCatalogHelper();
  virtual ~ClearCatalogHelper();

  ClearCatalogHelper(const ClearCatalogHelper&) = delete;
  ClearCatalogHelper& operator=(const ClearCatalogHelper&) = delete;

  /// Plans the removal; false (logged) leaves the helper unusable.
  virtual bool Init(NonOwningPtr<UlvoCatalog> old_catalog, NonOwningPtr<UlvoCatalog> new_catalog,
                    std::vector<MapRegionStatus> old_regions, std::vector<MapRegionStatus> new_regions,
                    const std::vector<std::string>& old_layer_groups, const std::vector<std::string>& new_layer_groups,
                    const std::shared_ptr<MapPackageConfiguration>& map_package_configuration,
                    std::shared_ptr<AbstractCacheHelper> cache_helper, CatalogMetadataType old_metadata_type,
                    CatalogMetadataType new_metadata_type);

  /// One bounded step. `installed` names the new regions installed now
  /// (default: all new regions); a slice is cleared only once all its new
  /// regions are installed.
  virtual ProgressResponse StepClear(const std::optional<std::vector<std::uint64_t>>& installed = std::nullopt);

  /// Protects the new version's share of the whole plan; false when a
  /// partition could not be protected (what was protected is released).
  virtual bool ProtectNewData();

  /// Releases what ProtectNewData protected.
  virtual void ReleaseNewData();

  /// Removes the old version's configuration partitions.
  virtual bool ClearConfiguration();

  const Progress& GetProgress() const { return progress_; }
  const std::list<TileSlice>& GetSlices() const { return slices_; }
  const std::forward_list<PartitionEntry>& GetPartitions() const { return partitions_; }

  /// Groups the old regions with the new regions that replace them.
  static std::vector<RegionGroup> BuildRegionGroups(const MapPackageConfiguration& configuration,
                                                    const std::vector<std::uint64_t>& old_region_ids);

 private:
  bool CreateTileSlices(const std::vector<RegionGroup>& groups);
  void AddIndexPartitions();
  StepResponse RemoveTiles(TileSlice& slice, std::size_t limit);
  StepResponse RemovePartitions(std::size_t limit);
  void ProtectOrReleaseTiles(UlvoCatalog& catalog, const std::string& layer_group,
                             const std::vector<std::uint64_t>& ids, CatalogMetadataType metadata_type, bool protect);
  void ProtectOrReleaseKeepSets(bool protect);
  /// Keeps a partition of the new catalog: protects it unless it is
  /// protected already; false when the protection is refused.
  bool KeepNewPartition(const std::string& layer, const std::string& partition_id);
  /// Releases the partition when this helper protected it.
  void ReleaseTakenPartition(const std::string& layer, const std::string& partition_id);
  Error RemoveReleaseTimestamp();
  void LogFailureSummary() const;

  NonOwningPtr<UlvoCatalog> old_catalog_;
  NonOwningPtr<UlvoCatalog> new_catalog_;
  CatalogMetadataType old_metadata_type_ = CatalogMetadataType::kQuadTrees;
  CatalogMetadataType new_metadata_type_ = CatalogMetadataType::kQuadTrees;
  std::vector<MapRegionStatus> old_regions_;
  std::vector<MapRegionStatus> new_regions_;
  std::vector<std::uint64_t> new_region_ids_;
  std::vector<std::string> old_layer_groups_;
  std::vector<std::string> new_layer_groups_;
  std::shared_ptr<AbstractCacheHelper> cache_helper_;
  std::list<TileSlice> slices_;
  std::forward_list<PartitionEntry> partitions_;
  std::string catalog_vkn_;
  Progress progress_;
  /// Removals that failed though counted done: the old version keeps them.
  std::uint64_t tiles_failed_ = 0;
  std::uint64_t partitions_failed_ = 0;
  /// The (layer, partition) protections this helper took and holds.
  std::set<std::pair<std::string, std::string>> taken_partitions_;
  /// The one-go protection is in place and must be released.
  bool new_data_protected_ = false;
  bool finished_ = false;
};

}  // namespace tesk::quellan::datastore
