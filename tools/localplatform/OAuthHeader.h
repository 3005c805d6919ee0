#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesk::localplatform {

/// The six parameters of an OAuth 1.0 "Authorization" header as the
/// system's signer writes it: "OAuth " and name="value" pairs joined by ",".
/// Values are percent-decoded once.
struct OAuthHeader {
  std::string consumer_key;
  std::string nonce;
  std::string signature_method;
  std::string timestamp;
  std::string version;
  std::string signature;
};

/// Reads a header value from any client. Nothing when the scheme is not
/// "OAuth", a pair is not name="value", a name is unknown or repeated, one of
/// the six is missing, or a value holds a broken "%" sequence. Blanks after a
/// comma are allowed, as OAuth allows them. Pure; never throws past an
/// allocation failure.
std::optional<OAuthHeader> ParseOAuthHeader(std::string_view value);

}  // namespace tesk::localplatform
