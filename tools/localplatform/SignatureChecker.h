#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/authentication/AccessKeyCredentials.h"

namespace tesk::localplatform {

/// Checks the OAuth 1.0 HMAC-SHA256 "Authorization" header of a token
/// request against one access key, the way the account service would: the
/// signature is made again with the system's own signer over "POST", the
/// URL the request reached and the five oauth parameters, and compared in
/// constant time. A header is accepted only when the signer would have made
/// exactly it for that URL with that key, within kWindowSeconds of the
/// service's clock and with a nonce not seen within that window.
///
/// Thread-safe. The secret stays inside; no result carries it.
class SignatureChecker {
 public:
  static constexpr std::int64_t kWindowSeconds = 300;

  enum class Result {
    kAccepted,
    /// No header, or not six well-formed OAuth parameters.
    kMalformed,
    /// Another key id, signature method or version.
    kUnknownKey,
    /// The signature differs from the one the signer makes.
    kBadSignature,
    /// The timestamp lies more than the window away from `now`.
    kStaleTimestamp,
    /// The nonce was accepted before within the window.
    kReusedNonce,
  };

  explicit SignatureChecker(authentication::AccessKeyCredentials credentials);

  /// Checks `header` (the header value) of a POST to `url` (scheme, host,
  /// port and path as the client addressed them; a query, if the client
  /// signed one) at `now` seconds since 1970. An accepted nonce is
  /// remembered.
  Result Check(const std::string& header, const std::string& url, std::int64_t now);

 private:
  authentication::AccessKeyCredentials credentials_;
  std::mutex mutex_;
  /// Accepted nonces and the time they were accepted at.
  std::map<std::string, std::int64_t> nonces_;
};

}  // namespace tesk::localplatform
