#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/IndexData.h"

namespace tesk::dataservice::read {

/// The immutable index of one quad-tree answer of the query service: the
/// tiles with data in a sub-tree below a root, and those on the path above
/// it. The whole index is one byte buffer, stored as it is in the cache and
/// searched in place; only the record that is found is decoded.
///
/// Layout (little-endian): a 16-byte header (root quad key, reserved,
/// depth, parent count, sub count), 8-byte sub entries (16-bit position
/// below the root, record offset), 16-byte parent entries (quad key, record
/// offset), then the records: version, data size and compressed size as
/// int64, then data handle, checksum, additional metadata and crc, each
/// NUL-terminated (the crc may be missing). Both entry tables are sorted by
/// quad key. Cached bytes are outside input: no read leaves the buffer.
class QuadTreeIndex {
 public:
  using Buffer = std::shared_ptr<std::vector<std::uint8_t>>;

  /// Which strings of a record to read; the numbers are always read.
  enum IndexDataFlags : std::uint32_t {
    kDataHandle = 2,
    kAdditionalMetadata = 4,
    kCrc = 8,
    kChecksum = 16,
    kAll = kDataHandle | kAdditionalMetadata | kCrc | kChecksum,
  };

  /// The null index.
  QuadTreeIndex() = default;
  /// Over cached bytes; a buffer too short for its own tables is null.
  explicit QuadTreeIndex(Buffer buffer);
  /// From the service's JSON answer for `root` and `depth`. The answer is
  /// taken whole or not at all, as the platform's answer always carries
  /// both lists ("subQuads" and "parentQuads", each may be empty) and each
  /// element names its tile ("subQuadKey" below the root, "partition"
  /// above it) and its data handle; crc, checksum, sizes and version are
  /// checked where present (see metadata_answer::RefusedMetadata). Unknown
  /// members are allowed. Anything else, or more entries than the tables
  /// can count, gives the null index, and `refusal` (when given) says why.
  QuadTreeIndex(const geo::TileKey& root, std::int32_t depth, std::istream& json, std::string* refusal = nullptr);

  bool IsNull() const { return size_ == 0; }
  /// The root tile named in the header; the invalid key for the null index.
  geo::TileKey GetRootTile() const { return IsNull() ? geo::TileKey() : Root(); }
  /// The shared buffer, for writing it to the cache.
  const Buffer& GetRawData() const { return buffer_; }

  /// The entry of `tile`; with `aggregated`, when the tile has none, the
  /// entry of its closest ancestor. `tile_key` names the tile found.
  std::optional<IndexData> Find(const geo::TileKey& tile, bool aggregated) const;
  /// The entry of the closest proper ancestor of `tile` that has one.
  std::optional<IndexData> FindNearestParent(const geo::TileKey& tile) const;
  /// Every readable entry, parent entries first, each table in descending
  /// key order.
  std::vector<IndexData> GetIndexData(std::uint32_t flags) const;
  /// Reads the record at `offset`, which ends at `end`, into `data`.
  bool ReadIndexData(IndexData& data, std::size_t offset, std::size_t end, std::uint32_t flags) const;

 private:
  struct Header;

  void Build(const geo::TileKey& root, std::int32_t depth, std::vector<IndexData> parents,
             std::vector<IndexData> subs);

  std::size_t SubCount() const;
  std::size_t ParentCount() const;
  geo::TileKey Root() const;
  std::uint16_t SubKey(std::size_t index) const;
  std::uint64_t ParentKey(std::size_t index) const;
  std::size_t SubOffset(std::size_t index) const;
  std::size_t ParentOffset(std::size_t index) const;
  std::size_t SubEnd(std::size_t index) const;
  std::size_t ParentEnd(std::size_t index) const;
  std::optional<IndexData> ReadEntry(const geo::TileKey& tile, std::size_t offset, std::size_t end) const;

  Buffer buffer_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tesk::dataservice::read
