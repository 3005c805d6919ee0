#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/cache/optimized/StorageResult.h"

namespace tesk::cache {

/// The index record of one key of an optimized storage: the magic "!ZTK",
/// a kind byte ('v': the value follows inline; 'p': the value lies in an
/// archive file), the little-endian int64 expiry and, for 'p' only, the
/// uint32 size of the archived value; then the payload (the value, or the
/// archive's index path). An archived entry written with a write tag ends
/// with a zero byte and the uint32 tag, which its archive's footer holds
/// too; entries written before the tag existed end with the path, and no
/// path holds a zero byte. No checksum: the index database checks its own
/// blocks. An entry made by Encode owns its bytes; one made by Decode views
/// the caller's bytes, which must outlive it.
class IndexEntry {
 public:
  static constexpr char kInline = 'v';
  static constexpr char kArchived = 'p';
  /// Magic, kind and expiry.
  static constexpr std::size_t kHeaderSize = 13;
  /// The header of an archived entry: with the value size.
  static constexpr std::size_t kArchivedHeaderSize = 17;

  /// The empty entry: no bytes.
  IndexEntry() = default;
  IndexEntry(const IndexEntry&) = default;
  IndexEntry& operator=(const IndexEntry&) = default;
  /// Moves leave the source empty.
  IndexEntry(IndexEntry&& other) noexcept;
  IndexEntry& operator=(IndexEntry&& other) noexcept;

  /// A new record in one buffer of the final size. `value_size` and a
  /// `write_tag` other than 0 are written for kind 'p' only.
  /// kInvalidArgument "Invalid Slice provided" for an empty payload.
  static StorageResult<IndexEntry> Encode(char kind, std::int64_t expiry, std::uint32_t value_size,
                                          std::string_view payload, std::uint32_t write_tag = 0);
  /// A view of `record`, copying nothing. kInvalidArgument "Invalid Slice
  /// provided, too small" below 13 bytes, kPreconditionFailed "Invalid magic
  /// number" without the magic. The kind byte is not checked.
  static StorageResult<IndexEntry> Decode(std::string_view record);

  /// The kind byte; 0 for the empty entry.
  char Kind() const;
  /// The expiry in seconds since 1970; 0 for the empty entry.
  std::int64_t Expiry() const;
  /// The archived value's size for kind 'p'; 0 for any other kind and for a
  /// 'p' record too short to hold it.
  std::uint32_t ValueSize() const;
  /// The bytes after the header (17 bytes for 'p', 13 otherwise), without a
  /// 'p' entry's write tag; empty when the record ends inside its header.
  std::string_view Payload() const;
  /// The write tag of a 'p' entry; 0 for one written without a tag and for
  /// any other kind.
  std::uint32_t WriteTag() const;
  /// The whole record as stored.
  std::string_view Data() const { return std::string_view(data_, size_); }

 private:
  IndexEntry(const char* data, std::size_t size, std::shared_ptr<std::vector<char>> owner);
  bool HasWriteTag() const;

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::shared_ptr<std::vector<char>> owner_;
};

}  // namespace tesk::cache
