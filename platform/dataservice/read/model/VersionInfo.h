/*
 * Holds one entry of the version list as read from JSON: two integers that fall back to 0 and two
 * containers that fall back to empty. The nested dependency records are owned by value, so copying
 * an entry copies them too.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/dataservice/read/model/VersionDependency.h"

namespace tesk::dataservice::read::model {

/// One catalog version: its release time, dependencies and partition counts.
class VersionInfo {
 public:
  using PartitionCounts = std::map<std::string, std::int64_t>;

  std::int64_t GetVersion() const { return version_; }
  void SetVersion(std::int64_t value) { version_ = value; }

  /// Release time in milliseconds.
  std::int64_t GetTimestamp() const { return timestamp_; }
  void SetTimestamp(std::int64_t value) { timestamp_ = value; }

  const std::vector<VersionDependency>& GetDependencies() const { return dependencies_; }
  void SetDependencies(std::vector<VersionDependency> value) { dependencies_ = std::move(value); }

  const PartitionCounts& GetPartitionCounts() const { return partition_counts_; }
  // Replaces the whole map rather than merging, so counts set earlier are dropped.
  void SetPartitionCounts(PartitionCounts value) { partition_counts_ = std::move(value); }

 private:
  std::int64_t version_ = 0;
  std::int64_t timestamp_ = 0;
  std::vector<VersionDependency> dependencies_;
  // Ordered by name, with one count per name.
  PartitionCounts partition_counts_;
};

}  // namespace tesk::dataservice::read::model
