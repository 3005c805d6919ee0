#pragma once

#include <cstdint>

namespace Zq::Zellgard {

class CIBitStream;
class CChunkedMemory;

/// Writes bits through a 32-bit cache into a byte sink, first bit lowest, so
/// that whole bytes read back identically through CIBitStream. A refused
/// write logs and drops its bytes; the stream stays usable.
class COBitStream {
 public:
  virtual ~COBitStream() = default;

  virtual std::uint32_t _bytes_written() = 0;
  virtual void _byte_write(const std::uint8_t* source, std::uint32_t count) = 0;
  /// Appends the used bytes of every chunk of `memory`; with `take` the
  /// chunks leave `memory`.
  virtual void _byte_write_chunked(CChunkedMemory& memory, bool take);

  /// Appends the low `count` (1 to 32) bits of `value`.
  void write_bits(std::uint32_t value, std::uint8_t count);
  /// Appends the first `count` bits of `source`.
  void write_bits(const std::uint8_t* source, std::uint32_t count);
  void copy_bits(CIBitStream& input, std::uint32_t count);
  void flush();
  void align();
  std::uint32_t bits_written();

 protected:
  COBitStream() = default;

  std::uint8_t m_u8Bits = 0;
  std::uint32_t m_u32Cache = 0;
};

}  // namespace Zq::Zellgard
