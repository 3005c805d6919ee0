// The token route reads an "Authorization" header from any client: the
// OAuth parameter reader and the signature check behind it must take any
// bytes and accept none that the signer did not make.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/localplatform/OAuthHeader.h"
#include "tools/localplatform/SignatureChecker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  std::size_t total = 0;
  if (const auto header = tesk::localplatform::ParseOAuthHeader(value)) {
    total += header->consumer_key.size() + header->nonce.size() + header->signature_method.size() +
             header->timestamp.size() + header->version.size() + header->signature.size();
  }
  // A random input cannot carry a valid HMAC of this key, so it is never
  // accepted (the seeds hold no header signed with it).
  static tesk::localplatform::SignatureChecker checker(
      tesk::authentication::AccessKeyCredentials("fuzz-key", "fuzz-secret"));
  if (checker.Check(value, "http://127.0.0.1:31005/oauth2/token", 1700000000) ==
      tesk::localplatform::SignatureChecker::Result::kAccepted) {
    __builtin_trap();
  }
  static volatile std::size_t sink = 0;
  sink = sink + total;
  return 0;
}
