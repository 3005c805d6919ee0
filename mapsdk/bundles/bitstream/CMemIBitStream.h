#pragma once

#include <cstdint>

#include "mapsdk/bundles/bitstream/CIBitStream.h"

namespace Zq::Zellgard {

/// An input bit stream over bytes in memory, which it does not own.
class CMemIBitStream : public CIBitStream {
 public:
  CMemIBitStream(const std::uint8_t* buffer, std::uint32_t size);

  std::uint32_t _byte_offset() const override;
  std::uint32_t _byte_length() const override;
  std::uint32_t _byte_seek(std::uint32_t offset) override;
  void _byte_read(std::uint8_t* destination, std::uint32_t count) override;

 private:
  const std::uint8_t* m_pu8Buffer;
  std::uint32_t m_u32Size;
  const std::uint8_t* m_pu8Rover;
};

}  // namespace Zq::Zellgard
