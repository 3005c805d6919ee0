#pragma once

#include <cstdint>
#include <string>

#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/HttpResponse.h"
#include "platform/core/client/TeskClient.h"

namespace tesk::authentication::detail {

// The two requests to the account service that both the token endpoint and
// the authentication client send; each caller logs under its own tag.

using TimeResponse = client::ApiResponse<std::int64_t, client::ApiError>;

/// The refusal of an endpoint that would carry the signed request and the
/// token in the clear: plain http to a host off this machine (the platform
/// client's loopback rule, CanCarryBearerToken, judges).
extern const char* const kInsecureEndpointMessage;

/// Reads a "/timestamp" answer body: seconds since 1970.
TimeResponse DecodeServerTime(const std::string& body);

/// GET "/timestamp" below the client's base URL, decoded; failures are
/// logged as warnings under `log_tag`.
TimeResponse GetTimeFromServer(const client::TeskClient& client, client::CancellationContext context,
                               const char* log_tag);

/// One POST of `body` to `base_url` + `path`, signed for that URL with
/// `credentials`, `timestamp` and `nonce`. A URL that the loopback rule
/// refuses gets no request.
client::HttpResponse PostSignedRequest(const client::TeskClient& client, const std::string& base_url,
                                       const std::string& path, client::CancellationContext context,
                                       const AccessKeyCredentials& credentials,
                                       client::TeskClient::RequestBodyType body, std::int64_t timestamp,
                                       const std::string& nonce);

}  // namespace tesk::authentication::detail
