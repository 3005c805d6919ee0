#include "platform/authentication/src/AccountServiceCalls.h"

#include <rapidjson/document.h>

#include "platform/authentication/AuthorizationHeader.h"
#include "platform/authentication/src/JsonMembers.h"
#include "platform/core/client/BearerTokenTransport.h"
#include "platform/core/http/ErrorCode.h"
#include "platform/core/log/Log.h"
#include "platform/core/utils/JsonDocument.h"

namespace tesk::authentication::detail {

const char* const kInsecureEndpointMessage = "Token endpoint must use https unless it is a loopback address";

TimeResponse DecodeServerTime(const std::string& body) {
  tesk::json::Document document;
  // The iterative parser: a deeply nested answer cannot exhaust the stack.
  document.Parse<rapidjson::kParseIterativeFlag>(body.c_str(), body.size());
  if (document.HasParseError() || !document.IsObject()) {
    return client::ApiError(client::ErrorCode::kInternalFailure, "JSON document root is not an Object type");
  }
  const auto timestamp = json::GetUint32(document, "timestamp");
  if (!timestamp) {
    return client::ApiError(client::ErrorCode::kInternalFailure,
                            "JSON document must contain timestamp integer field");
  }
  return static_cast<std::int64_t>(*timestamp);
}

TimeResponse GetTimeFromServer(const client::TeskClient& client, client::CancellationContext context,
                               const char* log_tag) {
  auto response = client.CallApi("/timestamp", "GET", {}, {}, client::TeskClient::ParametersType{}, nullptr, "",
                                 std::move(context));
  if (response.GetStatus() == 200) {
    auto decoded = DecodeServerTime(response.GetResponseAsString());
    if (!decoded.IsSuccessful()) {
      TESK_LOG_WARNING(log_tag, "Failed to decode time from server, message='%s'",
                       decoded.GetError().GetMessage().c_str());
    }
    return decoded;
  }
  const auto text = response.GetResponseAsString();
  TESK_LOG_WARNING(log_tag, "Failed to get time from server, status=%d, response='%s'", response.GetStatus(),
                   text.c_str());
  return client::ApiError(response.GetStatus(), text);
}

client::HttpResponse PostSignedRequest(const client::TeskClient& client, const std::string& base_url,
                                       const std::string& path, client::CancellationContext context,
                                       const AccessKeyCredentials& credentials,
                                       client::TeskClient::RequestBodyType body, std::int64_t timestamp,
                                       const std::string& nonce) {
  const auto url = base_url + path;
  if (!client::CanCarryBearerToken(url)) {
    return client::HttpResponse(static_cast<std::int32_t>(http::ErrorCode::kInvalidUrlError),
                                kInsecureEndpointMessage);
  }
  client::TeskClient::ParametersType headers{
      {"Authorization", GenerateAuthorizationHeader(credentials, url, timestamp, nonce)}};
  return client.CallApi(path, "POST", {}, std::move(headers), client::TeskClient::ParametersType{}, std::move(body),
                        "application/json", std::move(context));
}

}  // namespace tesk::authentication::detail
