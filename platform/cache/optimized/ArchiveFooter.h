#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cache/CacheError.h"
#include "platform/cache/optimized/ArchiveBlockHandle.h"

namespace tesk::cache {

/// The last 40 bytes of an archive file: the expiry (int64) at 0, the value
/// block's handle at 8, the key block's handle at 16, the write tag at 24,
/// the CRC-32C of bytes 0 to 27 at 28 and the magic at 32. All
/// little-endian.
struct ArchiveFooter {
  static constexpr std::size_t kSize = 40;
  static constexpr std::uint64_t kMagic = 0x9E38759DB113FF5Aull;

  /// Writes the footer's 40 bytes, its checksum and magic included.
  void EncodeTo(char* destination) const;
  /// Reads 40 footer bytes: kCorrupted "Bad magic number in the archive
  /// footer." or "Archive footer crc mismatch", in that order of checking.
  /// On failure the footer keeps what it held.
  CacheError DecodeFrom(const char* source);
  /// Both blocks have a size.
  bool IsValid() const { return value_block.size != 0 && key_block.size != 0; }

  std::int64_t expiry = 0;
  ArchiveBlockHandle value_block;
  ArchiveBlockHandle key_block;
  /// The number of the write that made the archive, which its index entry
  /// repeats, so that an archive can be told from another one of the same
  /// key under the same name. 0 in archives written before the tag existed,
  /// whose word was reserved and always 0.
  std::uint32_t write_tag = 0;
};

}  // namespace tesk::cache
