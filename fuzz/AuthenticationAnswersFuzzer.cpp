// The account service's answers are outside input: a sign-in answer under
// any status, a "/timestamp" body and a "Date" header value must each give a
// result or a clean failure, never a crash.
//
// Input: two bytes of HTTP status (signed, little-endian), then the body,
// which also serves as the time body and the Date value.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <rapidjson/document.h>

#include "platform/authentication/SignInResult.h"
#include "platform/authentication/TokenEndpointImpl.h"
#include "platform/core/utils/JsonDocument.h"

namespace {

void CheckSignIn(std::int32_t status, const std::string& body) {
  std::istringstream stream(body);
  const auto result = tesk::authentication::ParseSignInResult(status, stream);
  // A token only comes with a 200 answer that had all three token members.
  if (!result.GetAccessToken().empty() && (status != 200 || !result.IsValid())) {
    __builtin_trap();
  }
  // A 200 answer is either a token or the service-unavailable result.
  if (status == 200 && !result.IsValid() && result.GetStatus() != 503) {
    __builtin_trap();
  }
  if (result.GetExpiresIn() < 0 || result.GetExpiresIn() > 4294967295) {
    __builtin_trap();
  }
  // The written-back error answer is itself a JSON object.
  if (!result.GetFullMessage().empty()) {
    tesk::json::Document again;
    again.Parse<rapidjson::kParseIterativeFlag>(result.GetFullMessage().c_str(), result.GetFullMessage().size());
    if (again.HasParseError() || !again.IsObject()) {
      __builtin_trap();
    }
  }
}

void CheckServerTime(const std::string& body) {
  const auto time = tesk::authentication::TokenEndpointImpl::DecodeServerTime(body);
  if (time.IsSuccessful() && (time.GetResult() < 0 || time.GetResult() > 4294967295)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const auto status = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[0] | (data[1] << 8)));
  const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  CheckSignIn(status, body);
  CheckServerTime(body);
  const auto date = tesk::authentication::TokenEndpointImpl::GetTimeFromDateHeader({{"Date", body}});
  static volatile std::int64_t sink = 0;
  sink = sink + date.value_or(0);
  return 0;
}
