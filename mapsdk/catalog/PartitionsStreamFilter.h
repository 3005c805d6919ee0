#pragma once

#include <cstdint>
#include <vector>

#include "mapsdk/catalog/PartitionRecord.h"
#include "platform/dataservice/read/model/Partition.h"

namespace tesk::quellan::datastore {

/// Picks the requested partitions out of a stream of all partitions of a
/// layer. Ids are read as unsigned decimal numbers (leading blanks skipped,
/// the leading digits counted, no number reads as 0). The first copy of a
/// requested id is kept as a PartitionRecord, in stream order; later copies
/// (a retried download streams earlier partitions again) and ids not asked
/// for are dropped.
///
/// Not thread-safe: the stream's partition callback calls Add one partition
/// at a time; TakeRecords once after the stream has ended.
class PartitionsStreamFilter {
 public:
  explicit PartitionsStreamFilter(std::vector<std::uint64_t> requested_ids);

  void Add(dataservice::read::model::Partition partition);

  /// Moves the kept records out.
  std::vector<PartitionRecord> TakeRecords();

 private:
  std::vector<std::uint64_t> requested_ids_;
  // One flag per requested id, at the id's position: already kept.
  std::vector<bool> seen_;
  std::vector<PartitionRecord> records_;
};

}  // namespace tesk::quellan::datastore
