/*
 * Builds request URLs by joining base and path and appending the parameters in map order; keys,
 * values and path segments share one byte-wise encoder, told only whether to keep ':'.
 */
#include "platform/core/utils/Url.h"

namespace tesk::utils {

std::string CreateUrl(const std::string& base_url, const std::string& path, const QueryParameters& parameters) {
  std::string url = base_url + path;
  char introducer = '?';
  for (const auto& [key, value] : parameters) {
    url.push_back(introducer);
    url.append(UrlEncode(key)).push_back('=');
    url.append(UrlEncode(value));
    introducer = '&';
  }
  return url;
}

namespace {

std::string Encode(const std::string& text, bool keep_colon) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // Room for the worst case, three characters for one byte, so appending never reallocates.
  encoded.reserve(text.size() * 3);
  for (const char c : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15: byte 0xC3 becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                            byte == '~' || (keep_colon && byte == ':');
    if (unreserved) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  return encoded;
}

}  // namespace

std::string UrlEncode(const std::string& text) { return Encode(text, false); }

std::string UrlEncodePathSegment(const std::string& text) {
  // A segment of dots alone would step up the path.
  if (text == "." || text == "..") {
    // Encode keeps dots, so these two names need their own answer; "..." goes through it
    // unchanged.
    return text == "." ? "%2E" : "%2E%2E";
  }
  return Encode(text, true);
}

}  // namespace tesk::utils
