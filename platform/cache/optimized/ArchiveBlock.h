#pragma once

#include <cstddef>
#include <string>

#include "platform/cache/CacheError.h"
#include "platform/cache/CacheValues.h"

namespace tesk::cache {

/// Bytes of the CRC-32C that ends every archive block.
constexpr std::size_t kBlockChecksumSize = 4;

/// The CRC-32C of the first `length` - 4 bytes equals the little-endian
/// uint32 in the last 4. False for a block shorter than its checksum.
bool VerifyBlockChecksum(const char* block, std::size_t length);

/// Drops a verified block's checksum and releases the spare capacity.
/// kCorrupted "Block data checksum mismatch" for an empty block or a wrong
/// checksum; the string is then unchanged.
CacheError StripBlockChecksum(std::string& block);
/// As above; on failure the pointer is reset to null.
CacheError StripBlockChecksum(SharedBytes& block);

}  // namespace tesk::cache
