/*
 * Keeps, from a stream of partitions, the first record of each requested id and drops the rest.
 * The constructor prepares the sorted ids, Add tests arrivals against them, and TakeRecords moves
 * out what was gathered, in arrival order.
 */
#include "mapsdk/catalog/PartitionsStreamFilter.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tesk::quellan::datastore {

PartitionsStreamFilter::PartitionsStreamFilter(std::vector<std::uint64_t> requested_ids)
    : requested_ids_(std::move(requested_ids)) {
  // std::unique only drops neighbouring repeats, hence the sort; {7, 3, 7} becomes {3, 7}. Each
  // seen_ flag shares its id's position.
  std::sort(requested_ids_.begin(), requested_ids_.end());
  requested_ids_.erase(std::unique(requested_ids_.begin(), requested_ids_.end()), requested_ids_.end());
  seen_.assign(requested_ids_.size(), false);
  records_.reserve(requested_ids_.size());
}

void PartitionsStreamFilter::Add(dataservice::read::model::Partition partition) {
  const std::uint64_t id = std::strtoull(partition.GetPartition().c_str(), nullptr, 10);
  const auto found = std::lower_bound(requested_ids_.begin(), requested_ids_.end(), id);
  if (found == requested_ids_.end() || *found != id) {
    return;
  }
  const auto index = static_cast<std::size_t>(found - requested_ids_.begin());
  if (seen_[index]) {
    return;
  }
  seen_[index] = true;
  records_.emplace_back(std::move(partition));
}

std::vector<PartitionRecord> PartitionsStreamFilter::TakeRecords() { return std::move(records_); }

}  // namespace tesk::quellan::datastore
