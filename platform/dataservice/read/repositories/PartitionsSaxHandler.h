#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include <rapidjson/rapidjson.h>

#include "platform/dataservice/read/model/Partition.h"

namespace tesk::dataservice::read::repository {

/// The event handler of rapidjson's event-driven reader for a layer's
/// partition list: `{"partitions":[{...},...]}`. Each partition goes to the
/// callback as soon as its object closes, so memory stays at one record
/// whatever the length of the list. Any event the list does not allow
/// answers false, which stops the reader; so does a "crc" that is not 1 to
/// 8 hex digits or a "checksum" that is not hex digits, as the list would
/// be cached with them. One handler serves one pass.
class PartitionsSaxHandler {
 public:
  using PartitionCallback = std::function<void(model::Partition)>;

  enum class State : std::int32_t {
    kExpectRoot,
    kExpectPartitionsKey,
    kExpectPartitionsArray,
    kExpectPartitionOrEnd,
    kExpectRootEnd,
    kExpectAttributeKey,
    kExpectVersion,
    kExpectPartitionId,
    kExpectDataHandle,
    kExpectChecksum,
    kExpectDataSize,
    kExpectCompressedDataSize,
    kExpectCrc,
    kExpectIgnoredValue,
    kComplete,
  };

  explicit PartitionsSaxHandler(PartitionCallback callback);

  bool StartObject();
  bool EndObject(rapidjson::SizeType member_count);
  bool StartArray();
  bool EndArray(rapidjson::SizeType element_count);
  bool Key(const char* text, rapidjson::SizeType length, bool copy);
  bool String(const char* text, rapidjson::SizeType length, bool copy);
  bool Uint(unsigned value);

  bool Null() { return false; }
  bool Bool(bool) { return false; }
  bool Int(int) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }

  /// Makes the next accepted event answer false. Any thread may call it.
  void Abort();

  State GetState() const { return state_; }

 private:
  bool Advance(State next);
  State AttributeState(std::string_view key) const;

  State state_ = State::kExpectRoot;
  model::Partition record_;
  PartitionCallback callback_;
  std::atomic<bool> continue_parsing_{true};
};

}  // namespace tesk::dataservice::read::repository
