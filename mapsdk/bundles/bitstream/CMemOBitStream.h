#pragma once

#include <cstdint>
#include <memory>

#include "mapsdk/bundles/bitstream/CChunkedMemory.h"
#include "mapsdk/bundles/bitstream/COBitStream.h"

namespace Zq::Zellgard {

/// An output bit stream into memory: a caller's fixed buffer, or a growing
/// list of 256-byte chunks that close_chunked hands over.
class CMemOBitStream : public COBitStream {
 public:
  /// The most bytes a chunked stream holds, so that its bit count fits in
  /// 32 bits.
  static constexpr std::uint32_t kMaxChunkedBytes = 0x1FFFFFFF;
  static constexpr std::uint32_t kChunkSize = 256;

  CMemOBitStream() = default;
  ~CMemOBitStream() override;
  CMemOBitStream(const CMemOBitStream&) = delete;
  CMemOBitStream& operator=(const CMemOBitStream&) = delete;

  std::uint32_t _bytes_written() override;
  void _byte_write(const std::uint8_t* source, std::uint32_t count) override;
  void _byte_write_chunked(CChunkedMemory& memory, bool take) override;

  /// Buffer mode: writes go to `buffer`, at most `capacity` bytes.
  void open_buffer(std::uint8_t* buffer, std::uint32_t capacity);
  void open_chunked();
  /// Flushes, moves the chunks to the end of `destination` and closes;
  /// answers the bits written, 0 on failure.
  std::uint32_t close_chunked(CChunkedMemory& destination);
  bool is_chunked();
  void close();

 private:
  bool opened() const { return m_u32Bytes != 0 || m_pChunkedMemory != nullptr; }
  std::uint32_t current_used() const { return static_cast<std::uint32_t>(m_pu8Rover - m_pu8Buffer); }
  void write_to_chunks(const std::uint8_t* source, std::uint32_t count);

  std::unique_ptr<CChunkedMemory> m_pChunkedMemory;
  std::uint32_t m_u32Bytes = 0;
  std::uint8_t* m_pu8Buffer = nullptr;
  std::uint8_t* m_pu8Rover = nullptr;
  CChunk* m_pCurrent = nullptr;
};

}  // namespace Zq::Zellgard
