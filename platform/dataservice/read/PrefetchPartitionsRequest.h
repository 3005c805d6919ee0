#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/thread/TaskScheduler.h"

namespace tesk::dataservice::read {

/// Asks to fill the cache with the metadata and the data of partitions
/// named by id, in the caller's order; ids are not de-duplicated.
class PrefetchPartitionsRequest {
 public:
  using PartitionIds = std::vector<std::string>;

  const PartitionIds& GetPartitionIds() const { return partition_ids_; }
  PartitionIds& GetMutablePartitionIds() { return partition_ids_; }
  PrefetchPartitionsRequest& WithPartitionIds(PartitionIds value) {
    partition_ids_ = std::move(value);
    return *this;
  }

  const std::optional<std::string>& GetBillingTag() const { return billing_tag_; }
  PrefetchPartitionsRequest& WithBillingTag(std::optional<std::string> value) {
    billing_tag_ = std::move(value);
    return *this;
  }

  std::uint32_t GetPriority() const { return priority_; }
  PrefetchPartitionsRequest& WithPriority(std::uint32_t value) {
    priority_ = value;
    return *this;
  }

 private:
  PartitionIds partition_ids_;
  std::optional<std::string> billing_tag_;
  std::uint32_t priority_ = thread::TaskScheduler::kDefaultPriority;
};

}  // namespace tesk::dataservice::read
