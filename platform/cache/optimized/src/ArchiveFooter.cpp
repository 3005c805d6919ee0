/*
 * Converts the archive footer between its fields and a fixed 40-byte layout: 28 bytes of fields,
 * their checksum at 28 and the magic number at 32.
 */
#include "platform/cache/optimized/ArchiveFooter.h"

#include "platform/cache/optimized/LittleEndian.h"
#include "platform/core/utils/Crc32c.h"

namespace tesk::cache {
namespace {

// The 8-byte expiry and five 4-byte fields: 8 + 5 * 4 = 28. The magic number lies outside the
// checksum.
constexpr std::size_t kChecksummedBytes = 28;
constexpr std::size_t kChecksumOffset = 28;
constexpr std::size_t kMagicOffset = 32;

}  // namespace

void ArchiveFooter::EncodeTo(char* destination) const {
  EncodeFixed64(destination, static_cast<std::uint64_t>(expiry));
  EncodeFixed32(destination + 8, value_block.offset);
  EncodeFixed32(destination + 12, value_block.size);
  EncodeFixed32(destination + 16, key_block.offset);
  EncodeFixed32(destination + 20, key_block.size);
  EncodeFixed32(destination + 24, write_tag);
  // Must follow the field writes, since it is computed over the bytes already in `destination`.
  EncodeFixed32(destination + kChecksumOffset, utils::Crc32c(destination, kChecksummedBytes));
  EncodeFixed64(destination + kMagicOffset, kMagic);
}

CacheError ArchiveFooter::DecodeFrom(const char* source) {
  // Checked first, so data that is no footer is reported as such and not as a checksum mismatch.
  // The fields are assigned only after both checks, so a failed decode leaves them unchanged.
  if (DecodeFixed64(source + kMagicOffset) != kMagic) {
    return CacheError(StorageStatus::kCorrupted, "Bad magic number in the archive footer.");
  }
  if (utils::Crc32c(source, kChecksummedBytes) != DecodeFixed32(source + kChecksumOffset)) {
    return CacheError(StorageStatus::kCorrupted, "Archive footer crc mismatch");
  }
  expiry = static_cast<std::int64_t>(DecodeFixed64(source));
  value_block = ArchiveBlockHandle{DecodeFixed32(source + 8), DecodeFixed32(source + 12)};
  key_block = ArchiveBlockHandle{DecodeFixed32(source + 16), DecodeFixed32(source + 20)};
  write_tag = DecodeFixed32(source + 24);
  return CacheError();
}

}  // namespace tesk::cache
