#pragma once

#include <cstdint>

#include "mapsdk/bundles/bitstream/CIBitStream.h"
#include "mapsdk/bundles/bitstream/COBitStream.h"

namespace quellan::decoder {

/// Applies a version-patch body whose runs count bytes.
class ByteDiff {
 public:
  /// Edit script of (insert, skip, copy) triples over the source stream.
  static bool apply_stream(Zq::Zellgard::CIBitStream& source, Zq::Zellgard::COBitStream& output,
                           Zq::Zellgard::CIBitStream& patch);
  /// Insert and copy commands; copies read the source bytes at random.
  static bool apply_sequence(const std::uint8_t* begin, const std::uint8_t* end, Zq::Zellgard::COBitStream& output,
                             Zq::Zellgard::CIBitStream& patch);
  static bool apply_command(Zq::Zellgard::CIBitStream& patch, std::uint8_t k, std::int64_t& position,
                            const std::uint8_t* begin, std::int64_t source_length, Zq::Zellgard::COBitStream& output);
};

}  // namespace quellan::decoder
