/*
 * Turns a patch and a source buffer into the patched bytes. The first 8 bits of the patch choose
 * one of four diff forms, and the same stream, now past that tag, goes on to ByteDiff or BitDiff.
 * Output gathers in chunks and is joined into one string at the end. Failures log a warning and
 * return an empty string, which is also what a patch with no output returns.
 */
#include "mapsdk/bundles/patch/F8PatchAlgorithm.h"

#include <limits>

#include "mapsdk/bundles/bitstream/CBitIterator.h"
#include "mapsdk/bundles/bitstream/CChunkedMemory.h"
#include "mapsdk/bundles/bitstream/CMemIBitStream.h"
#include "mapsdk/bundles/bitstream/CMemOBitStream.h"
#include "mapsdk/bundles/patch/BitDiff.h"
#include "mapsdk/bundles/patch/ByteDiff.h"
#include "platform/core/log/Log.h"

namespace quellan::decoder {
namespace {

constexpr const char* kF8PatchAlgorithmLogTag = "F8PatchAlgorithm";
constexpr std::uint64_t kMaxStreamBytes = std::numeric_limits<std::uint32_t>::max();

bool RunDiff(std::uint32_t algorithm, Zq::Zellgard::CIBitStream& patch, const std::uint8_t* source,
             std::uint32_t source_length, Zq::Zellgard::COBitStream& output) {
  // Gives the readers a non-null address when there is no source. A null source has to come with
  // length 0, since no further bytes stand behind it.
  static const std::uint8_t kNoBytes = 0;
  const std::uint8_t* data = source != nullptr ? source : &kNoBytes;
  switch (algorithm) {
    case 1: {
      Zq::Zellgard::CMemIBitStream input(data, source_length);
      return ByteDiff::apply_stream(input, output, patch);
    }
    case 2:
      return ByteDiff::apply_sequence(data, data + source_length, output, patch);
    case 3: {
      Zq::Zellgard::CMemIBitStream input(data, source_length);
      return BitDiff::apply_stream(input, output, patch);
    }
    // Reached for algorithm 4 only, as ApplyVersionPatch refuses values outside 1 to 4 before
    // calling.
    default: {
      const Zq::Zellgard::CBitIterator begin(data, source_length, 0);
      // The end is a bit position, computed in 64 bits: a source of 2^29 bytes already ends at bit
      // 2^32.
      const Zq::Zellgard::CBitIterator end(data, source_length, 8ULL * source_length);
      return BitDiff::apply_sequence(begin, end, output, patch);
    }
  }
}

}  // namespace

std::string F8PatchAlgorithm::ApplyVersionPatch(const std::string& patch, const std::uint8_t* source,
                                                std::uint64_t source_length) const {
  // The streams count in 32 bits: longer inputs are refused, not cut short.
  if (patch.size() > kMaxStreamBytes || source_length > kMaxStreamBytes) {
    TESK_LOG_WARNING(kF8PatchAlgorithmLogTag,
                     "ApplyVersionPatch failed, input too large, patch_size=%zu, source_size=%llu", patch.size(),
                     static_cast<unsigned long long>(source_length));
    return {};
  }
  Zq::Zellgard::CMemIBitStream patch_stream(reinterpret_cast<const std::uint8_t*>(patch.data()),
                                            static_cast<std::uint32_t>(patch.size()));
  patch_stream.check_aligned();
  const std::uint32_t algorithm = patch_stream.read_bits(8);
  // Without this test RunDiff would run any unknown tag as algorithm 4.
  if (algorithm < 1 || algorithm > 4) {
    TESK_LOG_WARNING(kF8PatchAlgorithmLogTag, "ApplyVersionPatch failed, invalid diff algorithm, diff_algorithm=%d",
                     static_cast<int>(algorithm));
    return {};
  }
  Zq::Zellgard::CMemOBitStream output;
  output.open_chunked();
  if (!RunDiff(algorithm, patch_stream, source, static_cast<std::uint32_t>(source_length), output)) {
    TESK_LOG_WARNING(kF8PatchAlgorithmLogTag, "ApplyVersionPatch failed, patching failed");
    // Runs written before the failure are dropped here; no partial result reaches the caller.
    output.close();
    return {};
  }
  // Bit diffs can end partway through a byte, so the stream is aligned before its chunks are taken
  // as whole bytes.
  output.align();
  Zq::Zellgard::CChunkedMemory chunks;
  output.close_chunked(chunks);
  // The first pass sums the used bytes so that the string is allocated once; the second appends in
  // the same chunk order.
  std::size_t total = 0;
  for (const Zq::Zellgard::CChunk* chunk = chunks.first_chunk(); chunk != nullptr; chunk = chunks.next_chunk(chunk)) {
    total += chunk->used_bytes();
  }
  std::string target;
  target.reserve(total);
  for (const Zq::Zellgard::CChunk* chunk = chunks.first_chunk(); chunk != nullptr; chunk = chunks.next_chunk(chunk)) {
    target.append(reinterpret_cast<const char*>(chunk->data()), chunk->used_bytes());
  }
  return target;
}

}  // namespace quellan::decoder
