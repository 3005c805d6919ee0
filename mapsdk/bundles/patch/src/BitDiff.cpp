#include "mapsdk/bundles/patch/BitDiff.h"

#include "mapsdk/bundles/patch/src/DiffScript.h"
#include "platform/core/log/Log.h"

namespace quellan::decoder {
namespace {

constexpr const char* kBitDiffLogTag = "BitDiff";

}  // namespace

bool BitDiff::apply_stream(Zq::Zellgard::CIBitStream& source, Zq::Zellgard::COBitStream& output,
                           Zq::Zellgard::CIBitStream& patch) {
  const auto script = diff::ReadEditScript(patch, kBitDiffLogTag);
  if (!script) {
    return false;
  }
  const std::uint64_t source_bits = 8ULL * source._byte_length();
  return diff::ApplyEditScript(*script, 1, source, output, patch, source_bits, kBitDiffLogTag);
}

bool BitDiff::apply_sequence(const Zq::Zellgard::CBitIterator& begin, const Zq::Zellgard::CBitIterator& end,
                             Zq::Zellgard::COBitStream& output, Zq::Zellgard::CIBitStream& patch) {
  const std::int64_t length = end - begin;
  return diff::ApplySequence(
      length, kBitDiffLogTag, "Bit sequence should not be empty.", "Bit sequence should not exceed 2G size.", patch,
      [&](std::uint8_t k, std::int64_t& position) { return apply_command(patch, k, position, begin, length, output); });
}

bool BitDiff::apply_command(Zq::Zellgard::CIBitStream& patch, std::uint8_t k, std::int64_t& position,
                            const Zq::Zellgard::CBitIterator& begin, std::int64_t source_length,
                            Zq::Zellgard::COBitStream& output) {
  const std::uint32_t kind = patch.read_bit();
  const std::uint32_t length = patch.read_rice(k);
  if (length == 0) {
    TESK_LOG_WARNING(kBitDiffLogTag, "Format failure during applying patch (rice)");
    return false;
  }
  if (!diff::OutputHasRoom(output, length, kBitDiffLogTag)) {
    return false;
  }
  if (kind == 0) {
    if (length > diff::BitsLeftAtMost(patch)) {
      TESK_LOG_WARNING(kBitDiffLogTag, "Format failure during applying patch (to-data)");
      return false;
    }
    output.copy_bits(patch, length);
    return true;
  }
  position += patch.read_signed_rice(k);
  if (!diff::RunInside(position, length, source_length)) {
    TESK_LOG_WARNING(kBitDiffLogTag, "Format failure during applying patch (from-data)");
    return false;
  }
  Zq::Zellgard::CBitIterator at(begin);
  at += position;
  for (std::uint32_t i = 0; i < length / 32; ++i) {
    output.write_bits(at.peek(32), 32);
    at += 32;
  }
  const auto rest = static_cast<std::uint8_t>(length % 32);
  if (rest != 0) {
    output.write_bits(at.peek(rest), rest);
  }
  return true;
}

}  // namespace quellan::decoder
