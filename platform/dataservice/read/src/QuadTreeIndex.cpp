/*
 * Looks up tile metadata in a binary index held in one shared buffer, without unpacking it first.
 * A lookup runs a binary search over the fixed-size sub or parent entries, takes the record offset
 * from the entry found and decodes that record into an IndexData. Both entry tables must be in
 * ascending key order, and the records must follow in the order of their entries, as Build writes
 * them. The accessors by index check no bounds; their callers stay below SubCount and ParentCount.
 */
#include "platform/dataservice/read/QuadTreeIndex.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/dataservice/read/src/QuadTreeLayout.h"

namespace tesk::dataservice::read {

using namespace quad_tree_layout;

namespace {

// The first of `count` ascending keys that is not below `key`.
template <typename KeyAt>
std::size_t LowerBound(std::size_t count, std::uint64_t key, const KeyAt& key_at) {
  // The answer stays within low and high. For keys 1, 4, 5, 20 and key 5, middle 2 sets high to 2,
  // middle 1 sets low to 2, and 2 is returned. If no key is large enough the result is count, so
  // callers compare it with the count before reading.
  std::size_t low = 0;
  std::size_t high = count;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (key_at(middle) < key) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace

QuadTreeIndex::QuadTreeIndex(Buffer buffer) {
  // The header has to be there before its counts can be read.
  if (!buffer || buffer->size() < kHeaderSize) {
    return;
  }
  const std::uint8_t* data = buffer->data();
  const std::size_t subs = LoadLE<std::uint16_t>(data + kSubCountAt);
  const std::size_t parents = data[kParentCountAt];
  // Both entry tables must fit: 2 subs and 1 parent need 16 + 16 + 16 = 48 bytes. Record offsets
  // are not looked at here; ReadIndexData checks its reads against size_.
  if (buffer->size() < kHeaderSize + subs * kSubEntrySize + parents * kParentEntrySize) {
    return;
  }
  // The three members are set together and only after the checks, since data_ points into the
  // buffer that buffer_ keeps alive.
  buffer_ = std::move(buffer);
  data_ = buffer_->data();
  size_ = buffer_->size();
}

std::size_t QuadTreeIndex::SubCount() const { return IsNull() ? 0 : LoadLE<std::uint16_t>(data_ + kSubCountAt); }

std::size_t QuadTreeIndex::ParentCount() const { return IsNull() ? 0 : data_[kParentCountAt]; }

// Reads the header without a null test, so callers check IsNull first.
geo::TileKey QuadTreeIndex::Root() const { return geo::TileKey::FromQuadKey64(LoadLE<std::uint64_t>(data_)); }

std::uint16_t QuadTreeIndex::SubKey(std::size_t index) const {
  return LoadLE<std::uint16_t>(data_ + kHeaderSize + index * kSubEntrySize);
}

std::size_t QuadTreeIndex::SubOffset(std::size_t index) const {
  // An entry is a 2-byte key, 2 unused bytes and a 4-byte offset from the start of the buffer.
  // Entry 1 has its offset at 16 + 8 + 4 = 28.
  return LoadLE<std::uint32_t>(data_ + kHeaderSize + index * kSubEntrySize + 4);
}

std::uint64_t QuadTreeIndex::ParentKey(std::size_t index) const {
  return LoadLE<std::uint64_t>(data_ + kHeaderSize + SubCount() * kSubEntrySize + index * kParentEntrySize);
}

std::size_t QuadTreeIndex::ParentOffset(std::size_t index) const {
  return LoadLE<std::uint32_t>(data_ + kHeaderSize + SubCount() * kSubEntrySize + index * kParentEntrySize + 8);
}

// Records carry no length, so a record ends where the next one starts. After the last sub comes
// the first parent record, or the end of the buffer when there are no parents.
std::size_t QuadTreeIndex::SubEnd(std::size_t index) const {
  if (index + 1 < SubCount()) {
    return SubOffset(index + 1);
  }
  return ParentCount() > 0 ? ParentOffset(0) : size_;
}

std::size_t QuadTreeIndex::ParentEnd(std::size_t index) const {
  return index + 1 < ParentCount() ? ParentOffset(index + 1) : size_;
}

// Decodes a record field by field in the order in which RecordWriter writes it. A false result can
// leave data partly filled, so callers drop it.
bool QuadTreeIndex::ReadIndexData(IndexData& data, std::size_t offset, std::size_t end, std::uint32_t flags) const {
  std::size_t cursor = offset;
  const auto read_number = [&](std::int64_t& field) {
    // The first test keeps the subtraction from wrapping around when an offset points past the
    // buffer.
    if (cursor > size_ || size_ - cursor < 8) {
      return false;
    }
    field = LoadLE<std::int64_t>(data_ + cursor);
    cursor += 8;
    return true;
  };
  const auto read_string = [&](std::string& field, std::uint32_t flag) {
    if (cursor >= size_) {
      return false;
    }
    const auto* begin = data_ + cursor;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(begin, 0, size_ - cursor));
    if (nul == nullptr) {
      return false;
    }
    // A string that is not asked for is still scanned, because the next field starts after its
    // NUL; just the copy is saved.
    if ((flags & flag) != 0) {
      field.assign(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(nul - begin));
    }
    cursor += static_cast<std::size_t>(nul - begin) + 1;
    return true;
  };
  if (!read_number(data.version) || !read_number(data.data_size) || !read_number(data.compressed_data_size)) {
    return false;
  }
  if (!read_string(data.data_handle, kDataHandle) || !read_string(data.checksum, kChecksum) ||
      !read_string(data.additional_metadata, kAdditionalMetadata)) {
    return false;
  }
  if (cursor >= end) {
    // Records written without a crc end here.
    return true;
  }
  return read_string(data.crc, kCrc);
}

std::optional<IndexData> QuadTreeIndex::ReadEntry(const geo::TileKey& tile, std::size_t offset,
                                                  std::size_t end) const {
  IndexData data;
  if (!ReadIndexData(data, offset, end, kAll)) {
    return std::nullopt;
  }
  data.tile_key = tile;
  return data;
}

// The entry of the tile itself comes first. If that entry exists but its record can't be read, the
// result is empty, even with aggregated set; the search for a parent runs when no entry matches.
std::optional<IndexData> QuadTreeIndex::Find(const geo::TileKey& tile, bool aggregated) const {
  if (IsNull() || !tile.IsValid()) {
    return std::nullopt;
  }
  const geo::TileKey root = Root();
  if (tile.Level() < root.Level()) {
    const std::uint64_t key = tile.ToQuadKey64();
    const std::size_t low = LowerBound(ParentCount(), key, [this](std::size_t i) { return ParentKey(i); });
    if (low < ParentCount() && ParentKey(low) == key) {
      return ReadEntry(tile, ParentOffset(low), ParentEnd(low));
    }
  } else {
    const std::int32_t delta = tile.Level() - root.Level();
    // Beyond 7 levels the relative key no longer fits the 16 bits of an entry: 8 levels down it is
    // at least 65536. The second test keeps out tiles that lie under another root.
    if (delta <= kMaxSubLevels && tile.ChangedLevelTo(root.Level()) == root) {
      const std::uint64_t key = tile.GetSubQuadKey64(delta);
      const std::size_t low = LowerBound(SubCount(), key, [this](std::size_t i) { return SubKey(i); });
      if (low < SubCount() && SubKey(low) == key) {
        return ReadEntry(tile, SubOffset(low), SubEnd(low));
      }
    }
  }
  return aggregated ? FindNearestParent(tile) : std::nullopt;
}

std::optional<IndexData> QuadTreeIndex::FindNearestParent(const geo::TileKey& tile) const {
  if (IsNull() || !tile.IsValid()) {
    return std::nullopt;
  }
  const geo::TileKey root = Root();
  if (tile.Level() >= root.Level()) {
    // Deeper tiles have larger keys, so walking backwards meets the nearest one first: with sub
    // keys 1, 5 and 21, a tile below 21 gets 21 before 5 or the root. Counting down inside the
    // condition also copes with an empty table.
    for (std::size_t index = SubCount(); index-- > 0;) {
      const geo::TileKey candidate = root.AddedSubQuadKey64(SubKey(index));
      if (tile.IsChildOf(candidate)) {
        return ReadEntry(candidate, SubOffset(index), SubEnd(index));
      }
    }
  }
  for (std::size_t index = ParentCount(); index-- > 0;) {
    const geo::TileKey candidate = geo::TileKey::FromQuadKey64(ParentKey(index));
    if (tile.IsChildOf(candidate)) {
      return ReadEntry(candidate, ParentOffset(index), ParentEnd(index));
    }
  }
  return std::nullopt;
}

std::vector<IndexData> QuadTreeIndex::GetIndexData(std::uint32_t flags) const {
  std::vector<IndexData> result;
  if (IsNull()) {
    return result;
  }
  result.reserve(ParentCount() + SubCount());
  const auto add = [&](const geo::TileKey& tile, std::size_t offset, std::size_t end) {
    IndexData data;
    if (ReadIndexData(data, offset, end, flags)) {
      data.tile_key = tile;
      result.push_back(std::move(data));
    }
  };
  // Parents come before subs, both from the largest key down. A record that can't be read is left
  // out, so the result may be shorter than the reserved size.
  for (std::size_t index = ParentCount(); index-- > 0;) {
    add(geo::TileKey::FromQuadKey64(ParentKey(index)), ParentOffset(index), ParentEnd(index));
  }
  const geo::TileKey root = Root();
  for (std::size_t index = SubCount(); index-- > 0;) {
    add(root.AddedSubQuadKey64(SubKey(index)), SubOffset(index), SubEnd(index));
  }
  return result;
}

}  // namespace tesk::dataservice::read
