#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "mapsdk/offline/jobs/slices/CommonRegionStatus.h"

namespace tesk::quellan::datastore {

/// The progress of one prefetch or update request, counted per region:
/// a status per requested region, a status per leaf region reached, and for
/// each leaf the requested regions that contain it. The slice builders fill
/// it (BuildRegionSlices); a job then counts finished bundles and bytes per
/// leaf, which raise the leaf and every requested region containing it.
///
/// A plain value without a lock: a job that shares it between tasks guards
/// it with its own mutex.
class RegionsProgress {
 public:
  /// Empty: no requested region.
  RegionsProgress() = default;
  /// One all-zero requested status per id; a repeated id keeps one entry.
  explicit RegionsProgress(const std::vector<std::uint64_t>& requested_region_ids);

  /// Moves everything into the answer and leaves this progress empty.
  RegionsProgress Take();

  /// Adds `other`'s counters to the entries of the same ids (created when
  /// missing, paused flags kept) and joins the container lists (ascending,
  /// without duplicates).
  void Merge(const RegionsProgress& other);

  /// Copies of the requested statuses of the regions containing the leaf,
  /// in the order they were added; empty for an unknown leaf.
  std::vector<CommonRegionStatus> GetRequestedStatuses(std::uint64_t leaf_region_id) const;
  /// Copies of every requested status, ascending by id.
  std::vector<CommonRegionStatus> GetAllStatuses() const;
  /// The leaf ids, ascending.
  std::vector<std::uint64_t> GetLeafRegionIds() const;
  /// Copies of the leaf statuses, ascending by id.
  std::vector<CommonRegionStatus> GetLeafStatuses() const;

  /// Counts one finished bundle of the leaf, for it and for the requested
  /// regions containing it, and answers the leaf's status; an unknown leaf
  /// changes nothing and answers an all-zero status.
  CommonRegionStatus OnBundleDone(std::uint64_t leaf_region_id);
  /// Adds downloaded bytes to the requested regions containing the leaf.
  void AddBytes(std::uint64_t leaf_region_id, std::uint64_t count);
  /// Sets `paused` to `flag` on every requested region not complete.
  void MarkUnfinished(bool flag);

  // Used by the slice builders.
  /// The requested region's status, created all zero when missing.
  CommonRegionStatus& RequestedStatus(std::uint64_t region_id);
  /// The leaf's status, created all zero when missing.
  CommonRegionStatus& LeafStatus(std::uint64_t leaf_region_id);
  /// Appends a requested region to the leaf's containers.
  void AddContainer(std::uint64_t leaf_region_id, std::uint64_t requested_region_id);

 private:
  std::map<std::uint64_t, CommonRegionStatus> requested_;
  std::map<std::uint64_t, CommonRegionStatus> leaves_;
  std::map<std::uint64_t, std::vector<std::uint64_t>> containers_;
};

}  // namespace tesk::quellan::datastore
