#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cache/CacheError.h"
#include "platform/cache/optimized/ArchiveBlockHandle.h"

namespace tesk::cache {

/// The last 40 bytes of an archive file: the expiry (int64) at 0, the value
/// block's handle at 8, the key block's handle at 16, a reserved zero word
/// at 24, the CRC-32C of bytes 0 to 27 at 28 and the magic at 32. All
/// little-endian.
struct ArchiveFooter {
  static constexpr std::size_t kSize = 40;
  static constexpr std::uint64_t kMagic = 0x9E38759DB113FF5Aull;

  /// Writes the footer's 40 bytes, its checksum and magic included.
  void EncodeTo(char* destination) const;
  /// Reads 40 footer bytes: kCorrupted "Bad magic number in the archive
  /// footer." or "Archive footer crc mismatch", in that order of checking.
  /// On failure the footer keeps what it held. The reserved word is not
  /// looked at.
  CacheError DecodeFrom(const char* source);
  /// Both blocks have a size.
  bool IsValid() const { return value_block.size != 0 && key_block.size != 0; }

  std::int64_t expiry = 0;
  ArchiveBlockHandle value_block;
  ArchiveBlockHandle key_block;
};

}  // namespace tesk::cache
