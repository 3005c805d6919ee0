/*
 * Adds up, per region and in total, the full size and the download size of the bundles that cover
 * the installed regions. Updated layer groups come first, then new ones; each gets its own
 * counter, which visits every region and adds to that region's entry and to totals shared by all
 * counters. A bundle that covers several regions counts in each of them but once in the totals.
 * Banned regions are dropped only when the result is built, so they still weigh on the totals,
 * which get their margin last.
 */
#include "mapsdk/offline/journal/ComputeUpdateSizes.h"

#include <algorithm>
#include <limits>
#include <span>
#include <unordered_set>

#include "mapsdk/offline/common/ForEachCoveredTile.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {
namespace {

constexpr std::uint64_t kSizeMargin = 0x500000;

// Decides what counts as a download. In a new layer group every bundle does, at its full
// compressed size; in an updated one only changed bundles do, and with a patch index a bundle that
// patches from itself counts its patch size instead.
enum class Visit : std::uint8_t { kNewLayerGroup, kUpdateWithoutPatches, kUpdateWithPatchIndex };

// Pairs a record with its running sums. The pointer refers into the caller's `regions`, which must
// stay in place until the result is built.
struct RegionEntry {
  const RegionSizeRecord* record = nullptr;
  RegionUpdateSize size;
};

struct Totals {
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
};

// One layer group's pass over every region.
class LayerGroupCounter {
 public:
  LayerGroupCounter(Visit visit, const std::vector<std::uint64_t>* changed_ids, const PatchIndex* patch_index,
                    Totals& totals)
      : visit_(visit), changed_ids_(changed_ids), patch_index_(patch_index), totals_(totals) {}

  void CountRegion(const BundlesIndex& index, RegionEntry& region) {
    std::unordered_set<std::uint64_t> seen_in_region;
    ForEachCoveredTile(index, std::span<const std::uint64_t>(region.record->tiles), [&](const Bundle& bundle) {
      // The coverage reports a bundle twice when it is both an ancestor and
      // a descendant of the region's tiles (tiles of mixed levels).
      if (seen_in_region.insert(bundle.root_tile_id).second) {
        Count(bundle, region.size);
      }
    });
  }

 private:
  // Example: an unchanged bundle of size 100 and compressed size 40 that covers two regions adds
  // 100 to each region, 100 once to the totals, and nothing to any compressed sum.
  void Count(const Bundle& bundle, RegionUpdateSize& region) {
    const geo::TileKey root = geo::TileKey::FromQuadKey64(bundle.root_tile_id);
    std::uint64_t compressed = bundle.compressed_size;
    bool downloads = true;
    if (visit_ != Visit::kNewLayerGroup) {
      downloads = IsChanged(bundle.root_tile_id);
      if (downloads && visit_ == Visit::kUpdateWithPatchIndex && IsPatchableFromItself(root)) {
        compressed = patch_index_->GetPatchCompressedSize(root);
      }
    }
    region.size += bundle.size;
    if (downloads) {
      region.compressed_size += compressed;
    }
    // Unchanged bundles are listed too, with their compressed size, so the list can add up to more
    // than the region's compressed_size.
    region.bundles.push_back(BundleSize{bundle.size, compressed, root});
    if (counted_.insert(bundle.root_tile_id).second) {
      totals_.size += bundle.size;
      if (downloads) {
        totals_.compressed_size += compressed;
      }
    }
  }

  // The binary search needs the ids in ascending order. Without a list for the layer group nothing
  // counts as changed, so its bundles add no download size.
  bool IsChanged(std::uint64_t root_id) const {
    return changed_ids_ != nullptr && std::binary_search(changed_ids_->begin(), changed_ids_->end(), root_id);
  }

  bool IsPatchableFromItself(const geo::TileKey& root) const {
    if (patch_index_ == nullptr) {
      return false;
    }
    // A patch that needs another bundle, or several, does not qualify; the bundle then counts at
    // its full compressed size.
    const std::vector<geo::TileKey> sources = patch_index_->GetRequiredSourceBundles(root);
    return sources.size() == 1 && sources.front() == root;
  }

  const Visit visit_;
  const std::vector<std::uint64_t>* const changed_ids_;
  const PatchIndex* const patch_index_;
  Totals& totals_;
  // Root ids already in the totals for this layer group. Each group has its own counter and so its
  // own set, because the same tile id in another group is a different bundle.
  std::unordered_set<std::uint64_t> counted_;
};

const BundlesIndex* FindIndex(const BundlesIndexMap& indexes, const std::string& layer_group) {
  const auto found = indexes.find(layer_group);
  return found == indexes.end() ? nullptr : found->second.get();
}

}  // namespace

EstimatedUpdateSizeResult ComputeUpdateSizes(const std::vector<std::string>& update_layer_groups,
                                             const std::vector<std::string>& new_layer_groups,
                                             const BundlesIndexMap& indexes, const PatchIndexMap& patch_indexes,
                                             const ChangedBundleIds& changed_ids,
                                             const std::vector<RegionSizeRecord>& regions) {
  std::vector<RegionEntry> entries;
  entries.reserve(regions.size());
  for (const RegionSizeRecord& record : regions) {
    RegionEntry entry;
    entry.record = &record;
    entry.size.region_id = record.id;
    entries.push_back(std::move(entry));
  }
  Totals totals;

  for (const std::string& layer_group : update_layer_groups) {
    const BundlesIndex* index = FindIndex(indexes, layer_group);
    if (index == nullptr) {
      continue;
    }
    const auto changed = changed_ids.find(layer_group);
    const std::vector<std::uint64_t>* changed_list = changed == changed_ids.end() ? nullptr : &changed->second;
    if (patch_indexes.empty()) {
      LayerGroupCounter counter(Visit::kUpdateWithoutPatches, changed_list, nullptr, totals);
      for (RegionEntry& entry : entries) {
        counter.CountRegion(*index, entry);
      }
      continue;
    }
    const auto patch_index = patch_indexes.find(layer_group);
    if (patch_index == patch_indexes.end()) {
      continue;
    }
    LayerGroupCounter counter(Visit::kUpdateWithPatchIndex, changed_list, patch_index->second.get(), totals);
    for (RegionEntry& entry : entries) {
      counter.CountRegion(*index, entry);
    }
  }

  for (const std::string& layer_group : new_layer_groups) {
    const BundlesIndex* index = FindIndex(indexes, layer_group);
    if (index == nullptr) {
      continue;
    }
    LayerGroupCounter counter(Visit::kNewLayerGroup, nullptr, nullptr, totals);
    for (RegionEntry& entry : entries) {
      counter.CountRegion(*index, entry);
    }
  }

  EstimatedUpdateSizeResult result;
  for (RegionEntry& entry : entries) {
    if (!entry.record->banned) {
      result.regions.push_back(std::move(entry.size));
    }
  }
  result.total_size = AddSizeMargin(totals.size);
  result.total_compressed_size = AddSizeMargin(totals.compressed_size);
  return result;
}

std::uint64_t AddSizeMargin(std::uint64_t bytes) {
  // Single precision, so the margins are those of float arithmetic
  // (16,777,217 bytes give 22,187,868, where double would give one more).
  const float scaled = static_cast<float>(bytes) * 1.01F;
  // 2^64 is the first float past every uint64.
  constexpr float kPastLargest = 18446744073709551616.0F;
  // Tested before the cast, because converting a float beyond the uint64 range is undefined
  // behaviour.
  if (!(scaled < kPastLargest)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  const auto truncated = static_cast<std::uint64_t>(scaled);
  if (truncated > std::numeric_limits<std::uint64_t>::max() - kSizeMargin) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  // Zero bytes still give 5,242,880, the margin alone.
  return truncated + kSizeMargin;
}

}  // namespace tesk::quellan::datastore
