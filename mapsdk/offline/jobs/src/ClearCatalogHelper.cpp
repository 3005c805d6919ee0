/*
 * Clears an old version of a catalog out of the cache while keeping what the new version still
 * needs. Init builds the plan: slices of tiles to remove and to keep, and a list of index
 * partitions. Repeated StepClear calls then work it off in bounded portions, slices first and
 * partitions after them, and the last portion also removes the old version's release timestamp.
 * Around each deletion the matching data of the new version is protected, and the protection is
 * given back afterwards. ProtectNewData and ReleaseNewData do the same for the whole remaining
 * plan at once, and the destructor returns what is still held.
 */
#include "mapsdk/offline/jobs/ClearCatalogHelper.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "mapsdk/catalog/UpdateRepository.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kClearCatalogHelperLogTag = "ClearCatalogHelper";

// Builds one log line from a call and its values, in the form "RemovePartitions(<address>) Failed
// to protect partition, catalog=..., layer_group=index". The pairs appear in the order given, and
// an empty list leaves just the message.
std::string PairsText(const void* self, const char* operation, const char* message,
                      const std::vector<std::pair<const char*, std::string>>& pairs) {
  std::ostringstream out;
  out << operation << "(" << self << ") " << message;
  for (const auto& [key, value] : pairs) {
    out << ", " << key << "=" << value;
  }
  return out.str();
}

}  // namespace

ClearCatalogHelper::ClearCatalogHelper() = default;

ClearCatalogHelper::~ClearCatalogHelper() {
  // Protection marks are stored at once and would keep these bundles from
  // ever being removed: give back what an unfinished plan holds.
  if (!new_catalog_) {
    return;
  }
  // Nothing may leave a destructor: a release that cannot be made (out of
  // memory) is logged, and its marks stay until a later clearing or
  // removal gives them back.
  try {
    // Only a slice whose removal has begun and not ended carries the flag: RemoveTiles sets it
    // before its first deletion and clears it with the last one.
    for (TileSlice& slice : slices_) {
      if (slice.tiles_protected) {
        ProtectOrReleaseTiles(*new_catalog_, slice.layer_group, slice.tiles_to_keep, new_metadata_type_, false);
      }
    }
    // Set when ProtectNewData succeeded and no ReleaseNewData followed. The release covers the
    // partitions and slices still in the plan.
    if (new_data_protected_) {
      ReleaseNewData();
    }
  } catch (...) {
    thread::LogCaughtException(kClearCatalogHelperLogTag, "Giving back an unfinished clearing's protections",
                               "failed, so they stay");
  }
}

// Stores the inputs, checks them and builds the plan; false means there is no complete plan to
// step through. Both catalogs must be present and share one VKN, the old journal must hold at
// least one region, and the package configuration must be given. An empty new journal is accepted.
bool ClearCatalogHelper::Init(NonOwningPtr<UlvoCatalog> old_catalog, NonOwningPtr<UlvoCatalog> new_catalog,
                              std::vector<MapRegionStatus> old_regions, std::vector<MapRegionStatus> new_regions,
                              const std::vector<std::string>& old_layer_groups,
                              const std::vector<std::string>& new_layer_groups,
                              const std::shared_ptr<MapPackageConfiguration>& map_package_configuration,
                              std::shared_ptr<AbstractCacheHelper> cache_helper, CatalogMetadataType old_metadata_type,
                              CatalogMetadataType new_metadata_type) {
  old_catalog_ = old_catalog;
  new_catalog_ = new_catalog;
  old_metadata_type_ = old_metadata_type;
  new_metadata_type_ = new_metadata_type;
  old_regions_ = std::move(old_regions);
  new_regions_ = std::move(new_regions);
  cache_helper_ = std::move(cache_helper);
  old_layer_groups_ = old_layer_groups;
  new_layer_groups_ = new_layer_groups;
  // Both lists must be sorted before CreateTileSlices runs, because it compares them with
  // std::set_difference, which requires ordered ranges.
  std::sort(old_layer_groups_.begin(), old_layer_groups_.end());
  std::sort(new_layer_groups_.begin(), new_layer_groups_.end());
  if (!old_catalog_ || !new_catalog_) {
    TESK_LOG_WARNING(kClearCatalogHelperLogTag,
                     "Failed to init ClearCatalogHelper, catalog is not provided, old_catalog=%s, new_catalog=%s",
                     old_catalog_ ? "true" : "false", new_catalog_ ? "true" : "false");
    return false;
  }
  if (old_catalog_->GetVkn() != new_catalog_->GetVkn()) {
    TESK_LOG_WARNING(kClearCatalogHelperLogTag,
                     "Failed to init ClearCatalogHelper, catalogs VKNs are different, old_catalog=%s, new_catalog=%s",
                     old_catalog_->GetVkn().ToString().c_str(), new_catalog_->GetVkn().ToString().c_str());
    return false;
  }
  catalog_vkn_ = old_catalog_->GetVkn().ToString();
  if (old_regions_.empty()) {
    TESK_LOG_WARNING(kClearCatalogHelperLogTag, "Failed to init ClearCatalogHelper, old journal is empty");
    return false;
  }
  std::vector<std::uint64_t> old_ids;
  for (const MapRegionStatus& region : old_regions_) {
    old_ids.push_back(region.id);
  }
  // These ids stand in for the installed regions when StepClear is called without a list.
  new_region_ids_.clear();
  for (const MapRegionStatus& region : new_regions_) {
    new_region_ids_.push_back(region.id);
  }
  if (!map_package_configuration) {
    TESK_LOG_WARNING(kClearCatalogHelperLogTag,
                     "Failed to init ClearCatalogHelper, no map package configuration, catalog=%s",
                     catalog_vkn_.c_str());
    return false;
  }
  // The slices must exist before the keep sets are released below, since that release reads its
  // tile ids from them.
  if (!CreateTileSlices(BuildRegionGroups(*map_package_configuration, old_ids))) {
    return false;
  }
  AddIndexPartitions();
  // A plan over the same catalogs that a killed process gave up may have
  // left these marks stored; this plan protects again what it needs.
  ProtectOrReleaseKeepSets(false);
  return true;
}

// Does one portion of work per call: up to kStepLimit tiles of a single slice or, once no slice is
// left, up to kStepLimit partitions. A call that finishes the last slice returns without touching
// the partitions, which wait for the next call.
ClearCatalogHelper::ProgressResponse ClearCatalogHelper::StepClear(
    const std::optional<std::vector<std::uint64_t>>& installed) {
  if (!old_catalog_ || !new_catalog_) {
    std::ostringstream out;
    out << "StepClear" << "(" << static_cast<const void*>(this) << ") " << "Not initialized";
    TESK_LOG_ERROR(kClearCatalogHelperLogTag, "%s", out.str().c_str());
    return ProgressResponse(Error::kUnknown);
  }
  progress_.in_progress = true;
  if (!slices_.empty()) {
    // A slice may be cleared only when all its new regions are in this list, so old data stays
    // until its replacement is there. With installed regions 7 and 12, a slice for {7, 9} waits
    // and one for {7} goes. A slice without region ids passes at once, because std::all_of is true
    // for an empty range.
    const std::vector<std::uint64_t>& ids = installed ? *installed : new_region_ids_;
    auto slice = std::find_if(slices_.begin(), slices_.end(), [&ids](const TileSlice& candidate) {
      return std::all_of(candidate.region_ids.begin(), candidate.region_ids.end(),
                         [&ids](std::uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
    });
    // Slices remain but none is ready. The cleared in_progress flag tells this apart from a step
    // that did work; a later call with more installed regions can go on from here.
    if (slice == slices_.end()) {
      progress_.in_progress = false;
      return ProgressResponse(progress_);
    }
    const StepResponse step = RemoveTiles(*slice, kStepLimit);
    if (!step.IsSuccessful()) {
      return ProgressResponse(step.GetError());
    }
    // This also drops a slice that had nothing to remove from the start, such as one for a layer
    // group found only in the new version. Such a step deletes nothing but still moves the plan
    // forward.
    if (slice->tiles_to_remove.empty()) {
      slices_.erase(slice);
    }
    if (slices_.empty() && partitions_.empty() && !finished_) {
      // Without partitions the plan ends here: the old version's record
      // goes with its last tiles, or it would outlive its bundles.
      finished_ = true;
      LogFailureSummary();
      const Error error = RemoveReleaseTimestamp();
      if (error != Error::kNone) {
        return ProgressResponse(error);
      }
    }
    return ProgressResponse(progress_);
  }
  if (!partitions_.empty()) {
    const StepResponse step = RemovePartitions(kStepLimit);
    if (!step.IsSuccessful()) {
      return ProgressResponse(step.GetError());
    }
    // The totals are set while the plan is built, and failed deletions count as done too, so
    // equality means that each entry was attempted, not that each was deleted.
    if (progress_.tiles_done == progress_.tiles_total && progress_.partitions_done == progress_.partitions_total &&
        !finished_) {
      // Raised before the record is removed, so the summary and the removal run once per plan even
      // if the removal returns an error.
      finished_ = true;
      LogFailureSummary();
      const Error error = RemoveReleaseTimestamp();
      if (error != Error::kNone) {
        return ProgressResponse(error);
      }
    }
    cache_helper_->Optimize();
    return ProgressResponse(progress_);
  }
  return ProgressResponse(progress_);
}

// Removes the stored release timestamp of the old version, found by the catalog's VKN and version
// number. Without a cache helper there is nothing to remove it from, and that counts as success.
Error ClearCatalogHelper::RemoveReleaseTimestamp() {
  if (!cache_helper_) {
    return Error::kNone;
  }
  const std::int64_t version = old_catalog_->GetVersion();
  const Error error = UpdateRepository<AbstractCacheHelper>(cache_helper_.get()).RemoveReleaseTimestamp(catalog_vkn_, version);
  if (error != Error::kNone) {
    TESK_LOG_WARNING(kClearCatalogHelperLogTag, "Failed to remove release timestamp catalog=%s, version=%lld, error=%s",
                     catalog_vkn_.c_str(), static_cast<long long>(version), ErrorToString(error).c_str());
  }
  return error;
}

// Reports the deletions that failed over the whole plan. Each one was already logged where it
// happened; this line gives the totals and stays silent when both are zero.
void ClearCatalogHelper::LogFailureSummary() const {
  if (tiles_failed_ == 0 && partitions_failed_ == 0) {
    return;
  }
  TESK_LOG_ERROR(kClearCatalogHelperLogTag,
                 "Old catalog data left in cache after clearing, catalog=%s, version=%lld, failed_tiles=%llu, "
                 "failed_partitions=%llu",
                 catalog_vkn_.c_str(), static_cast<long long>(old_catalog_->GetVersion()),
                 static_cast<unsigned long long>(tiles_failed_), static_cast<unsigned long long>(partitions_failed_));
}

// Removes up to `limit` tiles of one slice and may be called again until the slice is empty. With
// 250 tiles and a limit of 100, three calls take 100, 100 and 50; the first protects the keep set
// and the third releases it. The result is false when there was nothing to remove.
ClearCatalogHelper::StepResponse ClearCatalogHelper::RemoveTiles(TileSlice& slice, std::size_t limit) {
  if (slice.tiles_to_remove.empty()) {
    return StepResponse(false);
  }
  // The keep set has to be protected before the first deletion, because the two versions can share
  // data that deleting the old tile would take along. The flag keeps later steps from protecting
  // it again and tells the destructor that a release is due.
  if (!slice.tiles_protected) {
    TESK_LOG_DEBUG(kClearCatalogHelperLogTag, "Protecting tiles start, catalog=%s, version=%lld", catalog_vkn_.c_str(),
                   static_cast<long long>(new_catalog_->GetVersion()));
    ProtectOrReleaseTiles(*new_catalog_, slice.layer_group, slice.tiles_to_keep, new_metadata_type_, true);
    slice.tiles_protected = true;
    TESK_LOG_DEBUG(kClearCatalogHelperLogTag, "Protecting tiles end, catalog=%s, version=%lld", catalog_vkn_.c_str(),
                   static_cast<long long>(new_catalog_->GetVersion()));
  }
  const std::size_t count = std::min(limit, slice.tiles_to_remove.size());
  // The portion is taken from the back, so the erase below does not have to shift the remaining
  // ids.
  const auto first = slice.tiles_to_remove.end() - static_cast<std::ptrdiff_t>(count);
  for (auto it = first; it != slice.tiles_to_remove.end(); ++it) {
    const std::uint64_t id = *it;
    // The same number is a partition id or a quad key, depending on the old version's metadata
    // type. The new version has its own type, which is used for the keep set, so the two may
    // differ.
    const auto answer = old_metadata_type_ == CatalogMetadataType::kPartitions
                            ? old_catalog_->DeletePartitionFromCache(slice.layer_group, std::to_string(id))
                            : old_catalog_->DeleteTileFromCache(slice.layer_group, geo::TileKey::FromQuadKey64(id));
    // A failed deletion does not stop the step. It is counted as failed and also as done, and its
    // id leaves the list, so one bad tile cannot hold up the plan.
    if (!answer.IsSuccessful()) {
      TESK_LOG_WARNING(kClearCatalogHelperLogTag,
                       "RemoveTiles issue, failed to remove tile from old catalog catalog=%s, version=%lld, tile=%llu",
                       catalog_vkn_.c_str(), static_cast<long long>(old_catalog_->GetVersion()),
                       static_cast<unsigned long long>(id));
      ++tiles_failed_;
    }
    ++progress_.tiles_done;
  }
  slice.tiles_to_remove.erase(first, slice.tiles_to_remove.end());
  if (slice.tiles_to_remove.empty()) {
    ProtectOrReleaseTiles(*new_catalog_, slice.layer_group, slice.tiles_to_keep, new_metadata_type_, false);
    slice.tiles_protected = false;
  }
  return StepResponse(true);
}

// Handles each partition on its own: protect it in the new version, delete it from the old one,
// release it, drop it from the list. A refused protection ends the step with an error before the
// deletion and leaves the entry in front, so the next step starts with it again. A failed deletion
// is only counted and logged.
ClearCatalogHelper::StepResponse ClearCatalogHelper::RemovePartitions(std::size_t limit) {
  if (partitions_.empty()) {
    return StepResponse(false);
  }
  const std::int64_t new_version = new_catalog_->GetVersion();
  const std::int64_t old_version = old_catalog_->GetVersion();
  for (std::size_t done = 0; done < limit && !partitions_.empty(); ++done) {
    // This refers into the list itself, so the entry may be popped only after its last use in the
    // loop body.
    const PartitionEntry& entry = partitions_.front();
    if (!KeepNewPartition(entry.layer, entry.partition_id)) {
      TESK_LOG_ERROR(kClearCatalogHelperLogTag, "%s",
                     PairsText(this, "RemovePartitions", "Failed to protect partition",
                               {{"catalog", catalog_vkn_},
                                {"new_catalog_version", std::to_string(new_version)},
                                {"layer_group", entry.layer},
                                {"partition_id", entry.partition_id}})
                         .c_str());
      return StepResponse(Error::kUnknown);
    }
    if (!old_catalog_->DeletePartitionFromCache(entry.layer, entry.partition_id).IsSuccessful()) {
      TESK_LOG_WARNING(kClearCatalogHelperLogTag, "%s",
                       PairsText(this, "RemovePartitions", "Failed to remove partition from old catalog",
                                 {{"catalog", catalog_vkn_},
                                  {"old_catalog_version", std::to_string(old_version)},
                                  {"layer_group", entry.layer},
                                  {"partition_id", entry.partition_id}})
                           .c_str());
      ++partitions_failed_;
    }
    ++progress_.partitions_done;
    ReleaseTakenPartition(entry.layer, entry.partition_id);
    partitions_.pop_front();
  }
  return StepResponse(true);
}

// Translates the plan's numeric ids into what the catalog expects, decimal texts for partitions or
// tile keys for tiles, and then protects or releases them. The type passed in must belong to
// `catalog`, or the ids would be read in the wrong form.
void ClearCatalogHelper::ProtectOrReleaseTiles(UlvoCatalog& catalog, const std::string& layer_group,
                                               const std::vector<std::uint64_t>& ids,
                                               CatalogMetadataType metadata_type, bool protect) {
  if (metadata_type == CatalogMetadataType::kPartitions) {
    std::vector<std::string> texts;
    texts.reserve(ids.size());
    for (std::uint64_t id : ids) {
      texts.push_back(std::to_string(id));
    }
    if (protect) {
      catalog.ProtectPartitions(layer_group, texts);
    } else {
      catalog.ReleasePartitions(layer_group, texts);
    }
    return;
  }
  std::vector<geo::TileKey> keys;
  keys.reserve(ids.size());
  for (std::uint64_t id : ids) {
    keys.push_back(geo::TileKey::FromQuadKey64(id));
  }
  if (protect) {
    catalog.ProtectLayerTiles(layer_group, keys, true);
  } else {
    catalog.ReleaseLayerTiles(layer_group, keys, true);
  }
}

// Several slices can name the same layer group, one for each region group. Their keep sets are
// joined first, so that the catalog gets one call per layer group, and empty sets are left out.
void ClearCatalogHelper::ProtectOrReleaseKeepSets(bool protect) {
  std::map<std::string, std::vector<std::uint64_t>> by_group;
  for (const TileSlice& slice : slices_) {
    auto& ids = by_group[slice.layer_group];
    ids.insert(ids.end(), slice.tiles_to_keep.begin(), slice.tiles_to_keep.end());
  }
  for (const auto& [name, ids] : by_group) {
    if (!ids.empty()) {
      ProtectOrReleaseTiles(*new_catalog_, name, ids, new_metadata_type_, protect);
    }
  }
}

// Makes sure the partition is protected in the new version, whoever protected it. False means the
// catalog refused; nothing is recorded then, so there is nothing to give back.
bool ClearCatalogHelper::KeepNewPartition(const std::string& layer, const std::string& partition_id) {
  // One protected already stays protected and is not released by this
  // helper: it belongs to another owner (the catalog keeps its "index"
  // partitions itself), or to a run killed between a protection and its
  // release, and must not be taken for a refusal.
  if (new_catalog_->IsPartitionProtected(layer, partition_id)) {
    // An "index" partition the catalog does not hold for itself is the mark
    // of a run of this plan that could not give it back (killed, or its
    // release refused by the disk): this plan takes it over and gives it
    // back when done, or it would outlive the version's regions.
    if (layer == "index" && !new_catalog_->HoldsIndexPartition(partition_id)) {
      taken_partitions_.emplace(layer, partition_id);
    }
    return true;
  }
  if (!new_catalog_->ProtectPartition(layer, partition_id)) {
    return false;
  }
  taken_partitions_.emplace(layer, partition_id);
  return true;
}

// Gives a protection back only if this helper has recorded it as its own. The record is erased
// with it, so a second call for the same partition does nothing.
void ClearCatalogHelper::ReleaseTakenPartition(const std::string& layer, const std::string& partition_id) {
  if (taken_partitions_.erase({layer, partition_id}) != 0) {
    new_catalog_->ReleasePartition(layer, partition_id);
  }
}

// Protects all data the plan needs in the new version, partitions first and tiles after them. If
// the third partition is refused, the first two are given back and no tiles have been touched, so
// a false result leaves no new protection behind.
bool ClearCatalogHelper::ProtectNewData() {
  if (!new_catalog_) {
    return false;
  }
  for (auto it = partitions_.begin(); it != partitions_.end(); ++it) {
    if (!KeepNewPartition(it->layer, it->partition_id)) {
      TESK_LOG_WARNING(kClearCatalogHelperLogTag,
                       "Failed to protect partition, catalog=%s, version=%lld, partition_id=%s, layer_id=%s",
                       catalog_vkn_.c_str(), static_cast<long long>(new_catalog_->GetVersion()),
                       it->partition_id.c_str(), it->layer.c_str());
      for (auto done = partitions_.begin(); done != it; ++done) {
        ReleaseTakenPartition(done->layer, done->partition_id);
      }
      return false;
    }
  }
  ProtectOrReleaseKeepSets(true);
  new_data_protected_ = true;
  return true;
}

// Counterpart of ProtectNewData. It walks only the entries still in the plan; a partition that
// RemovePartitions has finished was released there.
void ClearCatalogHelper::ReleaseNewData() {
  if (!new_catalog_) {
    return;
  }
  for (const PartitionEntry& entry : partitions_) {
    ReleaseTakenPartition(entry.layer, entry.partition_id);
  }
  ProtectOrReleaseKeepSets(false);
  new_data_protected_ = false;
}

// Moves the configuration partitions over to the new version: each is protected there, deleted
// from the old version and released. A refused protection ends the work with false before that
// partition is deleted, while a failed deletion is logged and still allows true.
bool ClearCatalogHelper::ClearConfiguration() {
  if (!old_catalog_ || !new_catalog_) {
    return false;
  }
  // The new version's configuration is released and protected again below
  // by this helper: a protection found in place may not cover the data the
  // versions share, which the old version's deletion would then take.
  old_catalog_->ReleaseConfiguration();
  // This has to come before the loop, because KeepNewPartition accepts an existing "configuration"
  // protection as it is and would not set it anew.
  new_catalog_->ReleaseConfiguration();
  for (const char* partition : {"layer_descriptors", "layer_groups"}) {
    const std::string layer = "configuration";
    if (!KeepNewPartition(layer, partition)) {
      TESK_LOG_WARNING(kClearCatalogHelperLogTag,
                       "ClearConfiguration failure, failed to protect partition, catalog=%s, version=%lld, "
                       "partition_id=%s, layer_id=%s",
                       catalog_vkn_.c_str(), static_cast<long long>(new_catalog_->GetVersion()), partition,
                       layer.c_str());
      return false;
    }
    if (!old_catalog_->DeletePartitionFromCache(layer, partition).IsSuccessful()) {
      TESK_LOG_WARNING(kClearCatalogHelperLogTag,
                       "ClearConfiguration failure, failed to remove configuration partition from old catalog, "
                       "catalog=%s, version=%lld, partition_id=%s, layer_id=%s",
                       catalog_vkn_.c_str(), static_cast<long long>(old_catalog_->GetVersion()), partition,
                       layer.c_str());
    }
    ReleaseTakenPartition(layer, partition);
  }
  return true;
}

}  // namespace tesk::quellan::datastore
