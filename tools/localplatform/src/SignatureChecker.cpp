#include "tools/localplatform/SignatureChecker.h"

#include <charconv>
#include <optional>

#include "platform/authentication/AuthorizationHeader.h"
#include "tools/localplatform/ConstantTime.h"
#include "tools/localplatform/OAuthHeader.h"

namespace tesk::localplatform {
namespace {

constexpr std::size_t kMaxNonceLength = 256;

// The decimal form the signer writes: an optional '-', digits, no leading
// zeros. Any other spelling is one the signer never makes.
std::optional<std::int64_t> ParseTimestamp(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || std::to_string(value) != text) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

SignatureChecker::SignatureChecker(authentication::AccessKeyCredentials credentials)
    : credentials_(std::move(credentials)) {}

SignatureChecker::Result SignatureChecker::Check(const std::string& header, const std::string& url,
                                                 std::int64_t now) {
  const auto parsed = ParseOAuthHeader(header);
  if (!parsed) {
    return Result::kMalformed;
  }
  const auto timestamp = ParseTimestamp(parsed->timestamp);
  if (!timestamp || parsed->nonce.empty() || parsed->nonce.size() > kMaxNonceLength) {
    return Result::kMalformed;
  }
  if (parsed->signature_method != "HMAC-SHA256" || parsed->version != "1.0" ||
      !ConstantTimeEquals(parsed->consumer_key, credentials_.key_id)) {
    return Result::kUnknownKey;
  }
  // The signer itself makes the expected header, so every byte that it signs
  // (method, URL, port, path, the five parameters) must match.
  const auto expected =
      ParseOAuthHeader(authentication::GenerateAuthorizationHeader(credentials_, url, *timestamp, parsed->nonce));
  if (!expected || !ConstantTimeEquals(expected->signature, parsed->signature)) {
    return Result::kBadSignature;
  }
  // `now` is a clock reading, far from the limits; the timestamp may be any
  // 64-bit value, so it is only compared, never subtracted.
  if (*timestamp < now - kWindowSeconds || *timestamp > now + kWindowSeconds) {
    return Result::kStaleTimestamp;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A nonce needs keeping only while its timestamp could still pass.
  for (auto it = nonces_.begin(); it != nonces_.end();) {
    const std::int64_t age = now - it->second;
    it = (age > kWindowSeconds || age < -kWindowSeconds) ? nonces_.erase(it) : std::next(it);
  }
  if (!nonces_.emplace(parsed->nonce, *timestamp).second) {
    return Result::kReusedNonce;
  }
  return Result::kAccepted;
}

}  // namespace tesk::localplatform
