#include "platform/authentication/HmacSha256.h"

#include <vector>

namespace tesk::authentication {
namespace {
constexpr std::size_t kHmacBlockSize = 64;

Sha256Digest HmacSha256Impl(const std::vector<std::uint8_t>& key_bytes,
                            const std::vector<std::uint8_t>& message) {
  std::vector<std::uint8_t> key = key_bytes;
  if (key.size() > kHmacBlockSize) {
    const Sha256Digest hashed = Sha256(key);
    key.assign(hashed.begin(), hashed.end());
  }
  key.resize(kHmacBlockSize, 0);

  std::vector<std::uint8_t> inner;
  inner.reserve(kHmacBlockSize + message.size());
  for (const std::uint8_t byte : key) {
    inner.push_back(byte ^ 0x36);
  }
  inner.insert(inner.end(), message.begin(), message.end());
  const Sha256Digest inner_digest = Sha256(inner);

  std::vector<std::uint8_t> outer;
  outer.reserve(kHmacBlockSize + inner_digest.size());
  for (const std::uint8_t byte : key) {
    outer.push_back(byte ^ 0x5c);
  }
  outer.insert(outer.end(), inner_digest.begin(), inner_digest.end());
  return Sha256(outer);
}
}  // namespace

Sha256Digest HmacSha256(const std::string& key, const std::string& message) {
  return HmacSha256Impl(std::vector<std::uint8_t>(key.begin(), key.end()),
                        std::vector<std::uint8_t>(message.begin(), message.end()));
}

}  // namespace tesk::authentication
