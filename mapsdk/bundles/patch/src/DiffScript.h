#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mapsdk/bundles/bitstream/CIBitStream.h"
#include "mapsdk/bundles/bitstream/COBitStream.h"
#include "platform/core/log/Log.h"

namespace quellan::decoder::diff {

/// The (insert, skip, copy) values of a stream-form body, in units; none
/// when the script is empty (already logged under `tag`).
std::optional<std::vector<std::uint32_t>> ReadEditScript(Zq::Zellgard::CIBitStream& patch, const char* tag);

/// Runs the triples: `unit_bits` is 1 or 8. Counts are taken in 64 bits. A
/// run longer than what is left of the patch or the source is refused
/// (logged under `tag`), so a damaged script neither spins on zeros nor
/// passes as applied.
bool ApplyEditScript(const std::vector<std::uint32_t>& script, std::uint32_t unit_bits,
                     Zq::Zellgard::CIBitStream& source, Zq::Zellgard::COBitStream& output,
                     Zq::Zellgard::CIBitStream& patch, std::uint64_t source_bits, const char* tag);

/// Bits still unread in a stream at most: its unread bytes plus a full cache.
std::uint64_t BitsLeftAtMost(const Zq::Zellgard::CIBitStream& stream);

/// Whether `bits` more bits stay within what an output stream can hold;
/// logged under `tag` when not.
bool OutputHasRoom(Zq::Zellgard::COBitStream& output, std::uint64_t bits, const char* tag);

/// Copies `bits` bits from the patch into the output.
void CopyBits(Zq::Zellgard::CIBitStream& input, std::uint64_t bits, Zq::Zellgard::COBitStream& output);

/// Reads m and k of a sequence-form body.
void ReadSequenceHeader(Zq::Zellgard::CIBitStream& patch, std::uint32_t& m, std::uint8_t& k);

/// The sequence form's frame: refuses an empty or 2G source, reads m and k,
/// then runs `command(k, position)` m times while it answers true.
template <typename Command>
bool ApplySequence(std::int64_t length, const char* tag, const char* empty_line, const char* big_line,
                   Zq::Zellgard::CIBitStream& patch, Command command) {
  if (length <= 0) {
    TESK_LOG_WARNING(tag, "%s", empty_line);
    return false;
  }
  if (length >= 2147483648LL) {
    TESK_LOG_WARNING(tag, "%s", big_line);
    return false;
  }
  std::uint32_t m = 0;
  std::uint8_t k = 0;
  ReadSequenceHeader(patch, m, k);
  std::int64_t position = 0;
  for (std::uint32_t i = 0; i < m; ++i) {
    if (!command(k, position)) {
      return false;
    }
  }
  return true;
}

/// Whether [position, position + length) lies inside [0, source_length).
bool RunInside(std::int64_t position, std::uint64_t length, std::int64_t source_length);

}  // namespace quellan::decoder::diff
