#include "mapsdk/offline/jobs/slices/RegionsProgress.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tesk::quellan::datastore {
namespace {

CommonRegionStatus& GetOrCreate(std::map<std::uint64_t, CommonRegionStatus>& statuses, std::uint64_t region_id) {
  auto [it, inserted] = statuses.try_emplace(region_id);
  if (inserted) {
    it->second.region_id = region_id;
  }
  return it->second;
}

void AddCounters(std::map<std::uint64_t, CommonRegionStatus>& into,
                 const std::map<std::uint64_t, CommonRegionStatus>& from) {
  for (const auto& [id, status] : from) {
    CommonRegionStatus& target = GetOrCreate(into, id);
    target.processed += status.processed;
    target.total += status.total;
    target.bytes += status.bytes;
    target.region_id = status.region_id;
  }
}

}  // namespace

RegionsProgress::RegionsProgress(const std::vector<std::uint64_t>& requested_region_ids) {
  for (const std::uint64_t id : requested_region_ids) {
    GetOrCreate(requested_, id);
  }
}

RegionsProgress RegionsProgress::Take() {
  RegionsProgress taken;
  taken.requested_ = std::exchange(requested_, {});
  taken.leaves_ = std::exchange(leaves_, {});
  taken.containers_ = std::exchange(containers_, {});
  return taken;
}

void RegionsProgress::Merge(const RegionsProgress& other) {
  AddCounters(requested_, other.requested_);
  AddCounters(leaves_, other.leaves_);
  for (const auto& [leaf, list] : other.containers_) {
    std::vector<std::uint64_t>& mine = containers_[leaf];
    std::vector<std::uint64_t> joined = mine;
    joined.insert(joined.end(), list.begin(), list.end());
    std::sort(joined.begin(), joined.end());
    joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
    mine = std::move(joined);
  }
}

std::vector<CommonRegionStatus> RegionsProgress::GetRequestedStatuses(std::uint64_t leaf_region_id) const {
  std::vector<CommonRegionStatus> statuses;
  const auto list = containers_.find(leaf_region_id);
  if (list == containers_.end()) {
    return statuses;
  }
  for (const std::uint64_t id : list->second) {
    const auto status = requested_.find(id);
    if (status != requested_.end()) {
      statuses.push_back(status->second);
    }
  }
  return statuses;
}

std::vector<CommonRegionStatus> RegionsProgress::GetAllStatuses() const {
  std::vector<CommonRegionStatus> statuses;
  statuses.reserve(requested_.size());
  for (const auto& entry : requested_) {
    statuses.push_back(entry.second);
  }
  return statuses;
}

std::vector<std::uint64_t> RegionsProgress::GetLeafRegionIds() const {
  std::vector<std::uint64_t> ids;
  ids.reserve(leaves_.size());
  for (const auto& entry : leaves_) {
    ids.push_back(entry.first);
  }
  return ids;
}

std::vector<CommonRegionStatus> RegionsProgress::GetLeafStatuses() const {
  std::vector<CommonRegionStatus> statuses;
  statuses.reserve(leaves_.size());
  for (const auto& entry : leaves_) {
    statuses.push_back(entry.second);
  }
  return statuses;
}

CommonRegionStatus RegionsProgress::OnBundleDone(std::uint64_t leaf_region_id) {
  const auto leaf = leaves_.find(leaf_region_id);
  if (leaf == leaves_.end()) {
    return {};
  }
  ++leaf->second.processed;
  const auto list = containers_.find(leaf_region_id);
  if (list != containers_.end()) {
    for (const std::uint64_t id : list->second) {
      const auto status = requested_.find(id);
      if (status != requested_.end()) {
        ++status->second.processed;
      }
    }
  }
  return leaf->second;
}

void RegionsProgress::AddBytes(std::uint64_t leaf_region_id, std::uint64_t count) {
  const auto list = containers_.find(leaf_region_id);
  if (list == containers_.end()) {
    return;
  }
  for (const std::uint64_t id : list->second) {
    const auto status = requested_.find(id);
    if (status != requested_.end()) {
      status->second.bytes += count;
    }
  }
}

void RegionsProgress::MarkUnfinished(bool flag) {
  for (auto& entry : requested_) {
    if (!entry.second.IsComplete()) {
      entry.second.paused = flag;
    }
  }
}

CommonRegionStatus& RegionsProgress::RequestedStatus(std::uint64_t region_id) {
  return GetOrCreate(requested_, region_id);
}

CommonRegionStatus& RegionsProgress::LeafStatus(std::uint64_t leaf_region_id) {
  return GetOrCreate(leaves_, leaf_region_id);
}

void RegionsProgress::AddContainer(std::uint64_t leaf_region_id, std::uint64_t requested_region_id) {
  containers_[leaf_region_id].push_back(requested_region_id);
}

}  // namespace tesk::quellan::datastore
