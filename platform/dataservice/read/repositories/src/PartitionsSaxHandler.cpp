/*
 * Turns the SAX events of a partition list into model::Partition records and hands them to a
 * callback one by one, without holding the whole list. state_ says what may come next: an event is
 * accepted only in a state that expects it, and a false return makes the RapidJSON reader stop
 * with an error. The accepted shape is a root object whose single member, partitions, is an array
 * of objects. A record goes out as its object closes, so a list that fails later has already
 * delivered its earlier partitions.
 */
#include "platform/dataservice/read/repositories/PartitionsSaxHandler.h"

#include <string>
#include <utility>

#include "platform/dataservice/read/src/MetadataAnswer.h"

namespace tesk::dataservice::read::repository {
namespace {

// The sum of byte i × 101^i, bytes taken as signed, up to a zero byte.
constexpr std::uint64_t KeyHash(std::string_view text) {
  std::uint64_t hash = 0;
  std::uint64_t factor = 1;
  for (const char c : text) {
    if (c == '\0') {
      break;
    }
    hash += static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(c))) * factor;
    factor *= 101;
  }
  return hash;
}

// From the bytes of c, r and c: 99 + 114 × 101 + 99 × 10201 = 1021512.
static_assert(KeyHash("crc") == 1021512);

constexpr std::string_view kPartitions = "partitions";

// A hash finds the candidate; the exact bytes (zero bytes and all) confirm
// it, so a foreign key that hashes alike is never read as a known one.
bool IsKey(std::string_view key, std::string_view name) { return KeyHash(key) == KeyHash(name) && key == name; }

}  // namespace

PartitionsSaxHandler::PartitionsSaxHandler(PartitionCallback callback) : callback_(std::move(callback)) {}

// After Abort the new state is still set, but the result is false, so the parse ends at this
// event.
bool PartitionsSaxHandler::Advance(State next) {
  state_ = next;
  return continue_parsing_.load();
}

// Attributes may come in any order, because the key alone picks the state for its value.
PartitionsSaxHandler::State PartitionsSaxHandler::AttributeState(std::string_view key) const {
  struct Known {
    std::string_view name;
    State state;
  };
  static constexpr Known kKnown[] = {
      {"version", State::kExpectVersion},         {"partition", State::kExpectPartitionId},
      {"dataHandle", State::kExpectDataHandle},   {"checksum", State::kExpectChecksum},
      {"dataSize", State::kExpectDataSize},       {"compressedDataSize", State::kExpectCompressedDataSize},
      {"crc", State::kExpectCrc},
  };
  for (const auto& known : kKnown) {
    if (IsKey(key, known.name)) {
      return known.state;
    }
  }
  return State::kExpectIgnoredValue;
}

bool PartitionsSaxHandler::StartObject() {
  switch (state_) {
    case State::kExpectRoot:
      return Advance(State::kExpectPartitionsKey);
    case State::kExpectPartitionOrEnd:
      record_ = model::Partition();
      return Advance(State::kExpectAttributeKey);
    default:
      return false;
  }
}

// A partition without an id or a data handle refuses the list. An object that closes in an
// unexpected state, such as an empty root object, is refused as well.
bool PartitionsSaxHandler::EndObject(rapidjson::SizeType) {
  switch (state_) {
    case State::kExpectRootEnd:
      // Doesn't go through Advance: with the root closed the list is complete, and a late Abort no
      // longer turns it into a failure.
      state_ = State::kComplete;
      return true;
    case State::kExpectAttributeKey: {
      if (record_.GetPartition().empty() || record_.GetDataHandle().empty()) {
        return false;
      }
      model::Partition partition = std::move(record_);
      record_ = model::Partition();
      if (callback_) {
        callback_(std::move(partition));
      }
      // An Abort during the callback takes effect here, after the partition was delivered.
      return Advance(State::kExpectPartitionOrEnd);
    }
    default:
      return false;
  }
}

bool PartitionsSaxHandler::StartArray() {
  return state_ == State::kExpectPartitionsArray && Advance(State::kExpectPartitionOrEnd);
}

// An empty array is accepted, because StartArray leaves the same state as a closed partition does.
bool PartitionsSaxHandler::EndArray(rapidjson::SizeType) {
  return state_ == State::kExpectPartitionOrEnd && Advance(State::kExpectRootEnd);
}

// Keys and string values share one path, since state_ already tells which of the two is due.
bool PartitionsSaxHandler::Key(const char* text, rapidjson::SizeType length, bool copy) {
  return String(text, length, copy);
}

bool PartitionsSaxHandler::String(const char* text, rapidjson::SizeType length, bool) {
  // Only a view of the reader's text, so the setters get a std::string copy.
  const std::string_view value(text, length);
  switch (state_) {
    case State::kExpectPartitionsKey:
      return IsKey(value, kPartitions) && Advance(State::kExpectPartitionsArray);
    case State::kExpectAttributeKey:
      return Advance(AttributeState(value));
    case State::kExpectPartitionId:
      record_.SetPartition(std::string(value));
      return Advance(State::kExpectAttributeKey);
    case State::kExpectDataHandle:
      record_.SetDataHandle(std::string(value));
      return Advance(State::kExpectAttributeKey);
    case State::kExpectChecksum:
      // A crc or checksum that is not hex digits was damaged on its way:
      // the list is refused whole, as the document reader refuses it.
      if (!metadata_answer::IsChecksum(value)) {
        return false;
      }
      record_.SetChecksum(std::string(value));
      return Advance(State::kExpectAttributeKey);
    case State::kExpectCrc:
      if (!metadata_answer::IsCrc(value)) {
        return false;
      }
      record_.SetCrc(std::string(value));
      return Advance(State::kExpectAttributeKey);
    case State::kExpectIgnoredValue:
      return Advance(State::kExpectAttributeKey);
    default:
      return false;
  }
}

// RapidJSON sends here the non-negative integers that fit in unsigned; 4294967296 arrives as
// Uint64 instead. A number where a text is due, such as the partition id, is refused.
bool PartitionsSaxHandler::Uint(unsigned value) {
  switch (state_) {
    case State::kExpectVersion:
      record_.SetVersion(static_cast<std::int64_t>(value));
      return Advance(State::kExpectAttributeKey);
    case State::kExpectDataSize:
      record_.SetDataSize(static_cast<std::int64_t>(value));
      return Advance(State::kExpectAttributeKey);
    case State::kExpectCompressedDataSize:
      record_.SetCompressedDataSize(static_cast<std::int64_t>(value));
      return Advance(State::kExpectAttributeKey);
    default:
      return false;
  }
}

// The cancellation token of ParsePartitionsStream calls this, possibly while the parse runs on
// another thread, so it touches only the atomic flag and leaves state_ and record_ alone.
void PartitionsSaxHandler::Abort() { continue_parsing_.exchange(false); }

}  // namespace tesk::dataservice::read::repository
