#include "platform/authentication/AuthorizationHeader.h"

#include "platform/authentication/HmacSha256.h"
#include "platform/core/utils/Base64.h"
#include "platform/core/utils/Url.h"

namespace tesk::authentication {
namespace {
constexpr const char* kSignatureMethod = "HMAC-SHA256";
constexpr const char* kVersion = "1.0";

void AppendParameter(std::string& header, const char* name, const std::string& value, bool first = false) {
  if (!first) {
    header += ',';
  }
  header += name;
  header += "=\"";
  header += value;
  header += '"';
}
}  // namespace

std::string GenerateAuthorizationHeader(const AccessKeyCredentials& credentials, const std::string& url,
                                        std::int64_t timestamp, const std::string& nonce) {
  const std::string timestamp_text = std::to_string(timestamp);

  // Names in byte order; values raw, since the whole string is encoded once.
  const std::string parameters = "oauth_consumer_key=" + credentials.key_id + "&oauth_nonce=" + nonce +
                                 "&oauth_signature_method=" + kSignatureMethod +
                                 "&oauth_timestamp=" + timestamp_text + "&oauth_version=" + kVersion;
  const std::string base_string = "POST&" + utils::UrlEncode(url) + "&" + utils::UrlEncode(parameters);
  const std::string signing_key = credentials.secret + "&";

  const Sha256Digest mac = HmacSha256(signing_key, base_string);
  std::string signature = utils::Base64Encode(mac.data(), mac.size());
  if (const auto line_feed = signature.find('\n'); line_feed != std::string::npos) {
    signature.resize(line_feed);
  }

  std::string header = "OAuth ";
  AppendParameter(header, "oauth_consumer_key", utils::UrlEncode(credentials.key_id), true);
  AppendParameter(header, "oauth_nonce", utils::UrlEncode(nonce));
  AppendParameter(header, "oauth_signature_method", kSignatureMethod);
  AppendParameter(header, "oauth_timestamp", utils::UrlEncode(timestamp_text));
  AppendParameter(header, "oauth_version", kVersion);
  AppendParameter(header, "oauth_signature", utils::UrlEncode(signature));
  return header;
}

}  // namespace tesk::authentication
