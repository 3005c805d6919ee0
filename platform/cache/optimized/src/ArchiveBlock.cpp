/*
 * Checks and removes the 32-bit checksum that follows a block's payload. Both strip functions rely
 * on VerifyBlockChecksum, which also refuses blocks too short to hold one.
 */
#include "platform/cache/optimized/ArchiveBlock.h"

#include "platform/cache/optimized/LittleEndian.h"
#include "platform/core/utils/Crc32c.h"

namespace tesk::cache {
namespace {

CacheError ChecksumMismatch() {
  return CacheError(StorageStatus::kCorrupted, "Block data checksum mismatch");
}

}  // namespace

bool VerifyBlockChecksum(const char* block, std::size_t length) {
  if (block == nullptr || length < kBlockChecksumSize) {
    return false;
  }
  const std::size_t payload = length - kBlockChecksumSize;
  return utils::Crc32c(block, payload) == DecodeFixed32(block + payload);
}

CacheError StripBlockChecksum(std::string& block) {
  // A refused string stays as it was, checksum included.
  if (block.empty() || !VerifyBlockChecksum(block.data(), block.size())) {
    return ChecksumMismatch();
  }
  block.resize(block.size() - kBlockChecksumSize);
  block.shrink_to_fit();
  return CacheError();
}

CacheError StripBlockChecksum(SharedBytes& block) {
  if (!block || !VerifyBlockChecksum(reinterpret_cast<const char*>(block->data()), block->size())) {
    // Unlike the string version, a refused block is dropped, leaving the caller's pointer null.
    block.reset();
    return ChecksumMismatch();
  }
  // Shortens the vector in place, so other holders of the same vector see the payload alone as
  // well.
  block->resize(block->size() - kBlockChecksumSize);
  block->shrink_to_fit();
  return CacheError();
}

}  // namespace tesk::cache
