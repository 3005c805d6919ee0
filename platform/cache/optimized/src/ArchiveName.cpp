/*
 * Derives the place of an archive from its cache key: the low 8 bits of a 44-bit hash pick the
 * folder and the other 36 bits make the file name.
 */
#include "platform/cache/optimized/ArchiveName.h"

#include "platform/core/utils/Base64.h"

namespace tesk::cache {
namespace {

constexpr std::uint64_t kHashMask = (std::uint64_t{1} << 44) - 1;

}  // namespace

std::uint64_t ArchiveKeyHash(std::string_view key) {
  std::uint64_t hash = 5381;
  for (const char c : key) {
    // Bytes from 0x80 count as negative: stored names depend on it.
    const auto byte = static_cast<std::int64_t>(static_cast<std::int8_t>(c));
    hash = hash * 33 + static_cast<std::uint64_t>(byte);
  }
  return hash & kHashMask;
}

std::string ToHexByte(std::uint64_t number) {
  constexpr char kDigits[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned>(number & 0xFFu);
  return std::string{kDigits[byte >> 4], kDigits[byte & 0x0Fu]};
}

void GetArchiveName(std::string_view key, std::string& folder, std::string& name) {
  // An empty key leaves both outputs as they were.
  if (key.empty()) {
    return;
  }
  const std::uint64_t hash = ArchiveKeyHash(key);
  folder = ToHexByte(hash);
  // For key "a" the hash is 5381 * 33 + 97 = 177670: the folder is "06" and the name encodes the
  // text "694".
  name = utils::Base64Encode(std::to_string(hash >> 8), true);
}

}  // namespace tesk::cache
