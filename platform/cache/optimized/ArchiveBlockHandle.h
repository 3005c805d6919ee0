#pragma once

#include <cstdint>

namespace tesk::cache {

/// Where one block of an archive file lies: its offset from the start of
/// the file and its size, the block's trailing 4-byte CRC-32C included.
struct ArchiveBlockHandle {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

}  // namespace tesk::cache
