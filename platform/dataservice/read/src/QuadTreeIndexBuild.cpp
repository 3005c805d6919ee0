/*
 * Builds the binary quad-tree index from a JSON answer. The constructor parses the text in a pool
 * of the current thread, ReadAnswer checks the answer and copies its entries into two lists, and
 * Build sorts these and writes header, entry tables and records into one buffer. A refusal at any
 * step leaves the index without a buffer, and its reason goes to the caller if one was asked for.
 * The write order has to match what the lookups and ReadIndexData expect.
 */
#include <rapidjson/document.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/log/Log.h"
#include "platform/core/utils/JsonDocument.h"
#include "platform/dataservice/read/QuadTreeIndex.h"
#include "platform/dataservice/read/src/MetadataAnswer.h"
#include "platform/dataservice/read/src/QuadTreeLayout.h"

namespace tesk::dataservice::read {
namespace {

using namespace quad_tree_layout;

constexpr char kQuadTreeIndexBuildLogTag[] = "QuadTreeIndex";

using PoolAllocator = tesk::json::Allocator;
using PoolDocument = tesk::json::Document;
using JsonValue = PoolDocument::ValueType;

// Answers are parsed on the reader's task threads; each thread keeps its own
// pool, so parses share nothing and reuse their first chunk.
PoolAllocator& ThreadPool() {
  thread_local PoolAllocator pool(64 * 1024);
  return pool;
}

using metadata_answer::Member;

// A string member; RefusedMetadata has checked the members read here.
void ReadString(const JsonValue& object, const char* name, std::string& field) {
  const JsonValue* value = Member(object, name);
  if (value != nullptr && value->IsString()) {
    field.assign(value->GetString(), value->GetStringLength());
  }
}

// A decimal quad key: digits only, within 64 bits, with its marker bit on an
// even position (a tile of some level).
std::optional<std::uint64_t> ReadQuadKey(const std::string& text) {
  std::uint64_t key = 0;
  const char* end = text.data() + text.size();
  // from_chars skips no spaces and takes no sign for an unsigned type, and it reports overflow.
  // Comparing stop with end refuses trailing text such as "12a".
  const auto [stop, error] = std::from_chars(text.data(), end, key);
  if (text.empty() || error != std::errc() || stop != end || key == 0) {
    return std::nullopt;
  }
  // The highest set bit marks the level, with two bits per level below it. Key 5 (binary 101) has
  // it at bit 2 and is a tile of level 1; key 8 has it at bit 3 and is refused. Zero had to go
  // earlier, as __builtin_clzll is undefined for it.
  const int top = 63 - __builtin_clzll(key);
  if (top % 2 != 0) {
    return std::nullopt;
  }
  return key;
}

// The metadata of an element that passed RefusedMetadata. Additional
// metadata is taken when it is a string without NUL bytes, which would end
// it early in a record.
IndexData ReadMetadata(const JsonValue& element) {
  IndexData data;
  ReadString(element, "dataHandle", data.data_handle);
  ReadString(element, "checksum", data.checksum);
  ReadString(element, "crc", data.crc);
  ReadString(element, "additionalMetadata", data.additional_metadata);
  // Unlike a bad handle, this member doesn't refuse the element; it is dropped and the rest is
  // kept.
  if (data.additional_metadata.find('\0') != std::string::npos) {
    data.additional_metadata.clear();
  }
  // GetInt64 may be called without a type test because RefusedMetadata has accepted these three as
  // int64. An absent member leaves the field as IndexData sets it up.
  for (const auto& [name, field] : {std::pair{"dataSize", &data.data_size},
                                    std::pair{"compressedDataSize", &data.compressed_data_size},
                                    std::pair{"version", &data.version}}) {
    const JsonValue* value = Member(element, name);
    if (value != nullptr) {
      *field = value->GetInt64();
    }
  }
  return data;
}

// The elements of a list, each an object with its metadata and a tile named
// in `key_member`; `to_tile` turns the quad key into the tile, or refuses
// it. An element that does not pass refuses the whole list: the answer was
// damaged, and what is left of it must not stand for the tree.
template <typename ToTile>
std::optional<std::string> ReadEntries(const JsonValue* list, const char* list_name, const char* key_member,
                                       const ToTile& to_tile, std::vector<IndexData>& entries) {
  const std::string where = std::string("\"") + list_name + "\"";
  if (list == nullptr) {
    return where + " is missing";
  }
  if (!list->IsArray()) {
    return where + " is not an array";
  }
  // Counts from 0 and goes up only after an element has passed its checks, so refuse, which
  // captures it by reference, names the current element.
  std::size_t index = 0;
  for (const auto& element : list->GetArray()) {
    const auto refuse = [&](const std::string& why) {
      return where + " element " + std::to_string(index) + ": " + why;
    };
    if (!element.IsObject()) {
      return refuse("is not an object");
    }
    if (auto refused = metadata_answer::RefusedMetadata(element)) {
      return refuse(*refused);
    }
    // RefusedMetadata knows nothing of the key member, whose name differs between the two lists,
    // so it is checked here.
    const JsonValue* key = Member(element, key_member);
    if (key == nullptr) {
      return refuse(std::string("\"") + key_member + "\" is missing");
    }
    const auto quad_key = key->IsString() ? ReadQuadKey(std::string(key->GetString(), key->GetStringLength()))
                                          : std::nullopt;
    // A key that is no string, no quad key or no tile for to_tile ends in the same refusal.
    const auto tile = quad_key ? to_tile(*quad_key) : std::nullopt;
    if (!tile) {
      return refuse(std::string("\"") + key_member + "\" names no tile of the tree");
    }
    ++index;
    IndexData data = ReadMetadata(element);
    data.tile_key = *tile;
    // Entries read before a refusal stay in the list, so the caller must not use it once a reason
    // comes back.
    entries.push_back(std::move(data));
  }
  return std::nullopt;
}

std::optional<std::string> ReadParents(const JsonValue* list, std::vector<IndexData>& entries) {
  return ReadEntries(
      list, "parentQuads", "partition",
      [](std::uint64_t key) { return std::optional<geo::TileKey>(geo::TileKey::FromQuadKey64(key)); }, entries);
}

// A sub quad is the root or lies at most 7 levels below it.
std::optional<std::string> ReadSubs(const JsonValue* list, const geo::TileKey& root,
                                    std::vector<IndexData>& entries) {
  return ReadEntries(
      list, "subQuads", "subQuadKey",
      [&root](std::uint64_t key) -> std::optional<geo::TileKey> {
        // Together with the marker bit rule this limits the depth. 7 levels down the marker is bit
        // 14 and the largest key 32767; 32768 to 65535 have it at bit 15 and fail in ReadQuadKey,
        // and level 8 starts at 65536.
        if (key > kMaxSubs) {
          return std::nullopt;
        }
        const geo::TileKey tile = root.AddedSubQuadKey64(key);
        return tile.IsValid() ? std::optional<geo::TileKey>(tile) : std::nullopt;
      },
      entries);
}

// Why the parsed answer cannot be taken, or nothing; fills both lists.
std::optional<std::string> ReadAnswer(const PoolDocument& document, const geo::TileKey& root,
                                      std::vector<IndexData>& parents, std::vector<IndexData>& subs) {
  if (document.HasParseError()) {
    return std::string("not JSON");
  }
  // Member needs an object, so this test has to come before the lists are looked up.
  if (!document.IsObject()) {
    return std::string("not a JSON object");
  }
  if (auto refused = ReadSubs(Member(document, "subQuads"), root, subs)) {
    return refused;
  }
  if (auto refused = ReadParents(Member(document, "parentQuads"), parents)) {
    return refused;
  }
  // The header holds the parent count in one byte and the sub count in two. Build narrows both
  // without a test of its own and relies on this limit.
  if (parents.size() > kMaxParents || subs.size() > kMaxSubs) {
    return std::string("more entries than an index holds");
  }
  return std::nullopt;
}

// The 4 stands for the NUL after each string. A handle of 3 characters and a crc of 8, with the
// other two empty, give 24 + 3 + 8 + 4 = 39 bytes. This must agree with RecordWriter, or the
// buffer comes out too small or too large.
std::size_t RecordSize(const IndexData& data) {
  return kRecordNumbersSize + data.data_handle.size() + data.checksum.size() + data.additional_metadata.size() +
         data.crc.size() + 4;
}

// Writes numbers and strings at a cursor, each checked against the end.
class RecordWriter {
 public:
  RecordWriter(std::vector<std::uint8_t>& buffer, std::size_t cursor) : buffer_(buffer), cursor_(cursor) {}

  // The same field order as in ReadIndexData; a change here needs the same change there. The crc
  // is written even when empty, as a single NUL, and the chain stops at the first field that
  // doesn't fit.
  bool Write(const IndexData& data) {
    return Number(data.version) && Number(data.data_size) && Number(data.compressed_data_size) &&
           Text(data.data_handle) && Text(data.checksum) && Text(data.additional_metadata) && Text(data.crc);
  }
  std::size_t Cursor() const { return cursor_; }

 private:
  bool Number(std::int64_t value) {
    // The cursor never passes the end of the buffer, so the subtraction can't wrap around.
    if (buffer_.size() - cursor_ < 8) {
      return false;
    }
    StoreLE(buffer_.data() + cursor_, value);
    cursor_ += 8;
    return true;
  }
  bool Text(const std::string& value) {
    if (buffer_.size() - cursor_ < value.size() + 1) {
      return false;
    }
    std::copy(value.begin(), value.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(cursor_));
    // The extra byte is the terminator. It isn't written, because the buffer starts out filled
    // with zeros and no byte is written twice.
    cursor_ += value.size() + 1;
    return true;
  }

  std::vector<std::uint8_t>& buffer_;
  std::size_t cursor_;
};

}  // namespace

// Leaves the index null on failure and stores the reason in refusal, which may be null when the
// caller doesn't want it.
QuadTreeIndex::QuadTreeIndex(const geo::TileKey& root, std::int32_t depth, std::istream& json,
                             std::string* refusal) {
  // Stream buffer iterators take the bytes as they are, without skipping white space.
  const std::string text{std::istreambuf_iterator<char>(json), std::istreambuf_iterator<char>()};
  PoolAllocator& pool = ThreadPool();
  std::vector<IndexData> parents;
  std::vector<IndexData> subs;
  std::optional<std::string> refused;
  {
    // The inner block ends the document before the pool is cleared, since its values live in the
    // pool. The two lists hold their own copies of the strings and outlast it.
    PoolDocument document(&pool);
    // The iterative parser keeps track of nesting on a heap stack instead of recursing, so deeply
    // nested input can't exhaust the thread's call stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    refused = root.IsValid() ? ReadAnswer(document, root, parents, subs) : std::string("no root tile");
  }
  // Runs on refusal too, so that the next parse on this thread starts with an empty pool.
  pool.Clear();
  if (refused) {
    if (refusal != nullptr) {
      *refusal = std::move(*refused);
    }
    return;
  }
  Build(root, depth, std::move(parents), std::move(subs));
  // Build reports failure just by leaving the index null.
  if (IsNull() && refusal != nullptr) {
    *refusal = "the index could not be written";
  }
}

// Writes the whole index into a new buffer and publishes it at the end. The root must be valid,
// the subs must lie within 7 levels below it, and the list sizes must be within the limits that
// ReadAnswer checks.
void QuadTreeIndex::Build(const geo::TileKey& root, std::int32_t depth, std::vector<IndexData> parents,
                          std::vector<IndexData> subs) {
  const auto by_key = [](const IndexData& a, const IndexData& b) {
    return a.tile_key.ToQuadKey64() < b.tile_key.ToQuadKey64();
  };
  // LowerBound needs ascending keys. Subs are sorted by their full key but stored with the key
  // relative to the root; as they share that root, both orders are the same.
  std::sort(subs.begin(), subs.end(), by_key);
  std::sort(parents.begin(), parents.end(), by_key);

  std::size_t size = kHeaderSize + subs.size() * kSubEntrySize + parents.size() * kParentEntrySize;
  for (const auto& list : {&subs, &parents}) {
    for (const auto& data : *list) {
      size += RecordSize(data);
    }
  }
  // The zeros also fill the unused header and entry bytes and end the strings.
  auto buffer = std::make_shared<std::vector<std::uint8_t>>(size, 0);
  std::uint8_t* bytes = buffer->data();
  StoreLE(bytes, root.ToQuadKey64());
  bytes[kDepthAt] = static_cast<std::uint8_t>(depth);
  bytes[kParentCountAt] = static_cast<std::uint8_t>(parents.size());
  StoreLE(bytes + kSubCountAt, static_cast<std::uint16_t>(subs.size()));

  // Records start right after both tables, subs first, then parents. SubEnd and ParentEnd depend
  // on this order.
  std::size_t cursor = kHeaderSize + subs.size() * kSubEntrySize + parents.size() * kParentEntrySize;
  const auto write_record = [&](const IndexData& data) {
    RecordWriter writer(*buffer, cursor);
    // Offsets are stored in 32 bits. Testing the end of each record ensures that the start of the
    // next one fits, and the first starts at 528376 at most: 16 + 65535 * 8 + 255 * 16.
    if (!writer.Write(data) || writer.Cursor() > std::numeric_limits<std::uint32_t>::max()) {
      TESK_LOG_ERROR(kQuadTreeIndexBuildLogTag, "Could not write IndexData");
      return false;
    }
    cursor = writer.Cursor();
    return true;
  };
  for (std::size_t i = 0; i < subs.size(); ++i) {
    std::uint8_t* entry = bytes + kHeaderSize + i * kSubEntrySize;
    const std::int32_t delta = subs[i].tile_key.Level() - root.Level();
    StoreLE(entry, static_cast<std::uint16_t>(subs[i].tile_key.GetSubQuadKey64(delta)));
    // The offset is stored before write_record moves the cursor on to the next record.
    StoreLE(entry + 4, static_cast<std::uint32_t>(cursor));
    if (!write_record(subs[i])) {
      return;
    }
  }
  for (std::size_t i = 0; i < parents.size(); ++i) {
    std::uint8_t* entry = bytes + kHeaderSize + subs.size() * kSubEntrySize + i * kParentEntrySize;
    StoreLE(entry, parents[i].tile_key.ToQuadKey64());
    StoreLE(entry + 8, static_cast<std::uint32_t>(cursor));
    if (!write_record(parents[i])) {
      return;
    }
  }
  // Reached only when each record was written. The early returns above drop the local buffer and
  // leave the members untouched, so a half-written index is never seen.
  buffer_ = std::move(buffer);
  data_ = buffer_->data();
  size_ = buffer_->size();
}

}  // namespace tesk::dataservice::read
