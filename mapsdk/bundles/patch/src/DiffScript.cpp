/*
 * Decodes and replays edit scripts and holds the bounds checks that the diff forms share.
 * ReadEditScript has to finish before ApplyEditScript starts, because inserted data follows the
 * script in the same patch stream. Bit counts are kept in 64 bits and split only where a stream
 * call takes 32.
 */
#include "mapsdk/bundles/patch/src/DiffScript.h"

#include <limits>

#include "mapsdk/bundles/bitstream/CMemOBitStream.h"
#include "platform/core/log/Log.h"

namespace quellan::decoder::diff {

namespace {

// A script of more triples than the patch could hold in bits is refused
// before its array is allocated: each value takes at least one bit.
bool ScriptFits(std::uint64_t values, const Zq::Zellgard::CIBitStream& patch) {
  const std::uint64_t remaining_bits =
      8ULL * (static_cast<std::uint64_t>(patch._byte_length()) - patch._byte_offset()) + 32;
  return values <= remaining_bits;
}

void SkipBits(Zq::Zellgard::CIBitStream& source, std::uint64_t bits) {
  // Largest 32-bit count that is a multiple of 8, 4294967288, so a split falls on whole bytes:
  // 5000000000 bits go as 4294967288 and then 705032712.
  constexpr std::uint64_t kStep = std::numeric_limits<std::uint32_t>::max() & ~7ULL;
  while (bits > 0) {
    const std::uint64_t step = bits < kStep ? bits : kStep;
    source.skip(static_cast<std::uint32_t>(step));
    bits -= step;
  }
}

}  // namespace

std::optional<std::vector<std::uint32_t>> ReadEditScript(Zq::Zellgard::CIBitStream& patch, const char* tag) {
  // Held in 64 bits so that 3 * n does not wrap: 2^31 triples make 6442450944 values.
  const std::uint64_t n = patch.read_elias_gamma();
  if (n == 0) {
    TESK_LOG_WARNING(tag, "Shortest edit script, should be at least %zu DWORDs size.", static_cast<std::size_t>(3));
    return std::nullopt;
  }
  // The width is stored one higher because Elias gamma has no code for zero: a stored 1 means
  // width 0. Larger widths are reduced with a warning, not refused, so 300 becomes 44.
  std::uint32_t w = patch.read_elias_gamma() - 1U;
  if (w > 255) {
    TESK_LOG_WARNING(tag, "Only first 8 bits should be used.");
    w %= 256;
  }
  if (!ScriptFits(3 * n, patch)) {
    TESK_LOG_WARNING(tag, "Edit script longer than the patch, triples=%llu", static_cast<unsigned long long>(n));
    return std::nullopt;
  }
  std::vector<std::uint32_t> script(3 * n);
  for (auto& value : script) {
    value = patch.read_se(static_cast<std::uint8_t>(w));
  }
  return script;
}

void CopyBits(Zq::Zellgard::CIBitStream& input, std::uint64_t bits, Zq::Zellgard::COBitStream& output) {
  constexpr std::uint64_t kStep = 1ULL << 31;
  while (bits > 0) {
    const std::uint64_t step = bits < kStep ? bits : kStep;
    output.copy_bits(input, static_cast<std::uint32_t>(step));
    bits -= step;
  }
}

std::uint64_t BitsLeftAtMost(const Zq::Zellgard::CIBitStream& stream) {
  const std::uint64_t length = stream._byte_length();
  const std::uint64_t offset = stream._byte_offset();
  // The offset may have moved past bits that still sit in the cache, hence the extra 32. Length 10
  // and offset 4 give 8 * 6 + 32 = 80.
  return 8 * (length > offset ? length - offset : 0) + 32;
}

bool OutputHasRoom(Zq::Zellgard::COBitStream& output, std::uint64_t bits, const char* tag) {
  constexpr std::uint64_t kMaxBits = 8ULL * Zq::Zellgard::CMemOBitStream::kMaxChunkedBytes;
  const std::uint64_t written = output.bits_written();
  // Testing `written` first keeps the subtraction from wrapping, and comparing with the remainder
  // avoids an overflowing sum.
  if (written > kMaxBits || bits > kMaxBits - written) {
    TESK_LOG_WARNING(tag, "Patched data would exceed the output limit, bits_written=%llu, run_bits=%llu",
                     static_cast<unsigned long long>(written), static_cast<unsigned long long>(bits));
    return false;
  }
  return true;
}

bool ApplyEditScript(const std::vector<std::uint32_t>& script, std::uint32_t unit_bits,
                     Zq::Zellgard::CIBitStream& source, Zq::Zellgard::COBitStream& output,
                     Zq::Zellgard::CIBitStream& patch, std::uint64_t source_bits, const char* tag) {
  std::uint64_t source_used = 0;
  for (std::size_t t = 0; t + 2 < script.size(); t += 3) {
    const std::uint64_t insert = static_cast<std::uint64_t>(script[t]) * unit_bits;
    const std::uint64_t skip = static_cast<std::uint64_t>(script[t + 1]) * unit_bits;
    const std::uint64_t copy = static_cast<std::uint64_t>(script[t + 2]) * unit_bits;
    // source_used stays at or below source_bits because of this check, so the subtraction cannot
    // wrap. It runs before the triple writes anything.
    if (insert > BitsLeftAtMost(patch) || skip + copy > source_bits - source_used) {
      TESK_LOG_WARNING(tag, "Edit script runs past its data, triple=%zu, insert=%u, skip=%u, copy=%u", t / 3,
                       script[t], script[t + 1], script[t + 2]);
      return false;
    }
    // With 8-bit units, source ABCDEF and the triple (1, 2, 3) with Z in the patch, the output is
    // ZCDE and source_used grows by 40.
    CopyBits(patch, insert, output);
    SkipBits(source, skip);
    CopyBits(source, copy, output);
    source_used += skip + copy;
  }
  return true;
}

void ReadSequenceHeader(Zq::Zellgard::CIBitStream& patch, std::uint32_t& m, std::uint8_t& k) {
  m = patch.read_elias_gamma();
  // Stored one higher, like the width in ReadEditScript; a stored 3 gives k = 2.
  k = static_cast<std::uint8_t>(patch.read_elias_gamma() - 1U);
}

bool RunInside(std::int64_t position, std::uint64_t length, std::int64_t source_length) {
  // The sign is tested before the unsigned casts, and position + length is not formed, so nothing
  // wraps. In a source of 10, position 7 admits a length of 3 but not 4.
  return position >= 0 && static_cast<std::uint64_t>(position) <= static_cast<std::uint64_t>(source_length) &&
         length <= static_cast<std::uint64_t>(source_length) - static_cast<std::uint64_t>(position);
}

}  // namespace quellan::decoder::diff
