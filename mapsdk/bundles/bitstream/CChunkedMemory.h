#pragma once

#include <cstdint>

#include "mapsdk/bundles/bitstream/CSList.h"

namespace Zq::Zellgard {

/// One chunk: header and data in one allocation, the data right behind the
/// header.
struct CChunk : CSListNode {
  std::uint32_t m_u32Size = 0;
  std::uint32_t m_u32UsedBytes = 0;

  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
  std::uint32_t used_bytes() const { return m_u32UsedBytes; }
  void set_used_bytes(std::uint32_t count);
};

/// A list of chunks that owns them.
class CChunkedMemory : public CSList {
 public:
  CChunkedMemory() = default;
  ~CChunkedMemory();

  /// A new empty chunk of `size` bytes at the tail, or null.
  CChunk* add_chunk(std::uint32_t size);
  CChunk* next_chunk(const CChunk* chunk) const;
  CChunk* first_chunk() const { return static_cast<CChunk*>(m_pHead); }
  CChunk* last_chunk() const { return static_cast<CChunk*>(m_pTail); }
  /// Moves every chunk of `other` to the end of this list.
  void merge(CChunkedMemory& other);
  /// Removes and frees every chunk.
  void free_all();

  static void free_chunk(CChunk* chunk);
};

}  // namespace Zq::Zellgard
