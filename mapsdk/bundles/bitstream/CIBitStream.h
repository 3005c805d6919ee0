#pragma once

#include <cstdint>

namespace Zq::Zellgard {

/// Reads a byte source as bits through a 32-bit cache, first bit lowest, and
/// decodes Elias gamma, Rice, signed Rice and "se" codes. A failed read logs
/// and answers 0; the stream stays usable.
class CIBitStream {
 public:
  virtual ~CIBitStream() = default;

  virtual std::uint32_t _byte_offset() const = 0;
  virtual std::uint32_t _byte_length() const = 0;
  /// Moves the read position; answers the previous offset, 0 on failure.
  virtual std::uint32_t _byte_seek(std::uint32_t offset) = 0;
  virtual void _byte_read(std::uint8_t* destination, std::uint32_t count) = 0;

  void fetch_cache();
  std::uint32_t read_bit();
  std::uint32_t read_bits(std::uint8_t count);
  std::uint32_t read_elias_gamma();
  std::uint32_t read_rice(std::uint8_t k);
  std::int32_t read_signed_rice(std::uint8_t k);
  std::uint32_t read_se(std::uint8_t k);
  void skip(std::uint32_t count);
  void check_aligned();

 protected:
  CIBitStream() = default;

  std::uint8_t m_u8Bits = 0;
  std::uint32_t m_u32Cache = 0;

 private:
  void drop_bits(std::uint8_t count);
  void empty_cache();
  /// Refills an empty cache; false, after logging `empty_message`, when the
  /// source has no more bits.
  bool fill_cache(const char* empty_message);
  /// Counts the run of one bits from the cache on, a whole cache at a time,
  /// adding it to `run`. False (after its log line) when the run passes
  /// `limit`, the source ends or the cache is inconsistent; `over_limit`
  /// tells the first case apart.
  bool count_ones(std::uint64_t& run, std::uint64_t limit, const char* reader, bool& over_limit);
};

}  // namespace Zq::Zellgard
