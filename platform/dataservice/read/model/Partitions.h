/*
 * Wraps the record list read from the JSON member "partitions"; reading leaves it empty when that
 * member is absent or not an array.
 */
#pragma once

#include <utility>
#include <vector>

#include "platform/dataservice/read/model/Partition.h"

namespace tesk::dataservice::read::model {

/// A list of partition metadata records.
class Partitions {
 public:
  const std::vector<Partition>& GetPartitions() const { return partitions_; }
  // Edits through this reference change the stored list itself.
  std::vector<Partition>& GetMutablePartitions() { return partitions_; }
  void SetPartitions(std::vector<Partition> value) { partitions_ = std::move(value); }

 private:
  std::vector<Partition> partitions_;
};

}  // namespace tesk::dataservice::read::model
