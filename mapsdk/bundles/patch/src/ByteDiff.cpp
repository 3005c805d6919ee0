/*
 * Rebuilds a byte buffer from a source and a patch in two forms. The stream form reads a whole
 * edit script first and then replays it; the sequence form decodes one command at a time and
 * copies straight from the source pointer. Patch reads follow the order of the format, so moving
 * one shifts everything after it. A false return leaves what was already written in the output.
 */
#include "mapsdk/bundles/patch/ByteDiff.h"

#include "mapsdk/bundles/patch/src/DiffScript.h"
#include "platform/core/log/Log.h"

namespace quellan::decoder {
namespace {

constexpr const char* kByteDiffLogTag = "ByteDiff";

}  // namespace

bool ByteDiff::apply_stream(Zq::Zellgard::CIBitStream& source, Zq::Zellgard::COBitStream& output,
                            Zq::Zellgard::CIBitStream& patch) {
  const auto script = diff::ReadEditScript(patch, kByteDiffLogTag);
  if (!script) {
    return false;
  }
  // Taken from the full source length, so the source stream must still be unread on entry.
  const std::uint64_t source_bits = 8ULL * source._byte_length();
  return diff::ApplyEditScript(*script, 8, source, output, patch, source_bits, kByteDiffLogTag);
}

bool ByteDiff::apply_sequence(const std::uint8_t* begin, const std::uint8_t* end, Zq::Zellgard::COBitStream& output,
                              Zq::Zellgard::CIBitStream& patch) {
  const std::int64_t length = end - begin;
  return diff::ApplySequence(
      length, kByteDiffLogTag, "Byte sequence should not be empty.", "Byte sequence should not exceed 2G size.", patch,
      [&](std::uint8_t k, std::int64_t& position) { return apply_command(patch, k, position, begin, length, output); });
}

bool ByteDiff::apply_command(Zq::Zellgard::CIBitStream& patch, std::uint8_t k, std::int64_t& position,
                             const std::uint8_t* begin, std::int64_t source_length,
                             Zq::Zellgard::COBitStream& output) {
  // Field order is the kind bit, the run length, then either the literal bytes (kind 0) or a
  // signed position delta.
  const std::uint32_t kind = patch.read_bit();
  const std::uint32_t length = patch.read_rice(k);
  if (length == 0) {
    TESK_LOG_WARNING(kByteDiffLogTag, "format failure during applying patch (rice)");
    return false;
  }
  const std::uint64_t bits = 8ULL * length;
  if (!diff::OutputHasRoom(output, bits, kByteDiffLogTag)) {
    return false;
  }
  if (kind == 0) {
    if (bits > diff::BitsLeftAtMost(patch)) {
      TESK_LOG_WARNING(kByteDiffLogTag, "format failure during applying patch (to-data)");
      return false;
    }
    diff::CopyBits(patch, bits, output);
    return true;
  }
  // The delta counts from the start of the previous source run, not its end: deltas 5 and 3 give
  // runs at 5 and 8 whatever their lengths. A negative sum is caught by RunInside.
  position += patch.read_signed_rice(k);
  if (!diff::RunInside(position, length, source_length)) {
    TESK_LOG_WARNING(kByteDiffLogTag, "format failure during applying patch (from-data)");
    return false;
  }
  // A run fits the output limit checked above, so 8 * length fits 32 bits.
  output.write_bits(begin + position, static_cast<std::uint32_t>(bits));
  return true;
}

}  // namespace quellan::decoder
