/*
 * Checks the grant type of a token request and works out the lifetime to grant; a refusal is
 * reported in the result, not thrown.
 */
#include "tools/localplatform/src/TokenRequestBody.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <string_view>

#include "platform/core/utils/JsonDocument.h"

namespace tesk::localplatform::detail {

TokenRequestBody ReadTokenRequestBody(const std::string& body, std::int64_t longest_lifetime) {
  TokenRequestBody asked;
  tesk::json::Document json;
  // The iterative parser keeps its state off the call stack, so a deeply nested body can't exhaust
  // it.
  json.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
  if (json.HasParseError() || !json.IsObject() || !json.HasMember("grantType") || !json["grantType"].IsString() ||
      std::string_view(json["grantType"].GetString()) != "client_credentials") {
    asked.refusal = "Only grantType client_credentials is supported";
    return asked;
  }
  asked.lifetime = longest_lifetime;
  if (json.HasMember("expiresIn")) {
    if (!json["expiresIn"].IsInt64() || json["expiresIn"].GetInt64() < 1) {
      asked.refusal = "Invalid expiresIn";
      return asked;
    }
    // With a longest lifetime of 3600, an asked 7200 becomes 3600 and an asked 60 stays 60.
    asked.lifetime = std::min(asked.lifetime, json["expiresIn"].GetInt64());
  }
  return asked;
}

}  // namespace tesk::localplatform::detail
