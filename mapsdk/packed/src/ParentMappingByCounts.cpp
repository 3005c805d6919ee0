/*
 * Reads how many children each parent has in a column, as one bare number, a list of counts or
 * runs of equal counts. Read picks the form, ReadRuns or ReadPlainCounts fills counts_, and Summed
 * then sets total_. An empty counts_ means one child per parent. It is also what a failed Read
 * leaves behind, so the result has to be checked before the mapping is used.
 */
#include "mapsdk/packed/ParentMappingByCounts.h"

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cstdint>

#include "mapsdk/packed/BitReader.h"
#include "mapsdk/packed/Diagnostics.h"

namespace mervane::internal {
namespace {
constexpr std::string_view kCountMismatch =
    "ERROR: Bad mapping, the number of counts doesn't match the number of parents.";
}  // namespace

bool ParentMappingByCounts::Read(google::protobuf::io::CodedInputStream* stream) {
  counts_.clear();
  total_ = num_parents_;
  // A lone parent has its count as a bare varint, with no block length or bits around it. A count
  // of 1 is left out of counts_, since empty already says that.
  if (num_parents_ == 1) {
    int count;
    if (!stream->ReadVarintSizeAsInt(&count)) {
      return false;
    }
    if (count != 1) {
      counts_.push_back(count);
    }
    total_ = count;
    return true;
  }
  int block_length;
  if (!stream->ReadVarintSizeAsInt(&block_length)) {
    return false;
  }
  BitReader bits;
  bits.Init(stream, block_length);
  if (!bits.IsOk()) {
    return false;
  }
  if (bits.AtEnd()) {
    return true;  // one per parent
  }
  const bool runs = bits.ReadBit() != 0;
  if (!bits.IsOk()) {
    return false;
  }
  if (!(runs ? ReadRuns(&bits) : ReadPlainCounts(&bits))) {
    counts_.clear();
    return false;
  }
  if (counts_.size() != static_cast<std::size_t>(num_parents_)) {
    WriteDiagnosticLine(kCountMismatch);
    counts_.clear();
    return false;
  }
  return Summed();
}

// Expands pairs of run length and count, each number with its own Rice parameter. For three
// parents, the pairs (2, 1) and (1, 4) give the counts 1, 1, 4.
bool ParentMappingByCounts::ReadRuns(BitReader* bits) {
  // Room for what the bits can hold, never more than the parents: a run can
  // stand for many parents, so the vector may still grow.
  counts_.reserve(static_cast<std::size_t>(std::min<int64_t>(num_parents_, bits->RemainingBits())));
  const int k1 = static_cast<int>(bits->ReadParam6());
  const int k2 = static_cast<int>(bits->ReadParam6());
  while (!bits->AtEnd()) {
    const uint64_t run = bits->ReadRice64(k1);
    const uint64_t count = bits->ReadRice64(k2);
    if (!bits->IsOk()) {
      return false;
    }
    // A run past the last parent can never match; stop before filling it.
    if (run > static_cast<uint64_t>(num_parents_) - counts_.size()) {
      WriteDiagnosticLine(kCountMismatch);
      return false;
    }
    if (count > static_cast<uint64_t>(INT32_MAX)) {
      return false;
    }
    counts_.insert(counts_.end(), static_cast<std::size_t>(run), static_cast<int32_t>(count));
  }
  return bits->IsOk();
}

bool ParentMappingByCounts::ReadPlainCounts(BitReader* bits) {
  std::vector<uint32_t> counts;
  if (!bits->ReadRiceVector(&counts)) {
    return false;
  }
  if (counts.size() != static_cast<std::size_t>(num_parents_)) {
    WriteDiagnosticLine(kCountMismatch);
    return false;
  }
  counts_.reserve(counts.size());
  for (const uint32_t count : counts) {
    if (count > static_cast<uint32_t>(INT32_MAX)) {
      return false;
    }
    counts_.push_back(static_cast<int32_t>(count));
  }
  return true;
}

bool ParentMappingByCounts::Summed() {
  int64_t total = 0;
  for (const int32_t count : counts_) {
    total += count;
  }
  // The 64-bit sum can pass INT32_MAX without wrapping and so be refused here: two counts of
  // 2000000000 make 4000000000, over the limit of 2147483647.
  if (total > INT32_MAX) {
    counts_.clear();
    return false;
  }
  total_ = static_cast<int32_t>(total);
  return true;
}

}  // namespace mervane::internal
