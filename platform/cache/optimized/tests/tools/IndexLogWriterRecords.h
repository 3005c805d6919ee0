#pragma once

#include <cstdint>
#include <limits>
#include <string>

// What the index_log_writer tool writes, shared with the test that checks
// what a read-only open finds after its kill.

namespace tesk::test::index_log_writer {

/// The writer's memory-table size: small, so that a flush comes soon.
constexpr std::size_t kWriteBufferSize = 64 * 1024;
/// Records of the "log" stop: well inside one memory table.
constexpr int kLogOnlyRecords = 40;
/// Records written after the flush began, only in the newer log.
constexpr int kRecordsAfterFlush = 20;
constexpr std::int64_t kNoExpiry = std::numeric_limits<std::int64_t>::max();

inline std::string RecordKey(int i) { return "key" + std::to_string(i); }

/// About a kilobyte, different for every record.
inline std::string RecordPayload(int i) {
  return std::to_string(i) + ":" + std::string(1000, static_cast<char>('a' + i % 26));
}

}  // namespace tesk::test::index_log_writer
