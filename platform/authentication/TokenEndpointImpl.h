#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/authentication/AuthenticationClient.h"
#include "platform/authentication/AuthenticationClientSettings.h"
#include "platform/authentication/SignInResult.h"
#include "platform/authentication/TokenProviderSettings.h"
#include "platform/authentication/TokenRequest.h"
#include "platform/authentication/TokenResult.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/HttpResponse.h"
#include "platform/core/client/TeskClient.h"
#include "platform/core/http/Headers.h"

namespace tesk::authentication {

/// Obtains access tokens from the account service with a client-credentials
/// grant, each request signed with the access key. Read-only after
/// construction, so concurrent sign-ins are safe.
class TokenEndpointImpl {
 public:
  using TokenResponse = client::ApiResponse<TokenResult, client::ApiError>;
  using SignInResponse = client::ApiResponse<SignInResult, client::ApiError>;
  using TimeResponse = client::ApiResponse<std::int64_t, client::ApiError>;

  explicit TokenEndpointImpl(TokenProviderSettings settings);

  /// One sign-in; blocks until it ends. A 200 answer that gives no usable
  /// token (not the JSON of a token, an empty token, a token holding CR, LF
  /// or NUL) fails with kInvalidResponse, and so does an answer past the
  /// client's ceiling for collected answers. Without a token URL it fails
  /// with kAccessDenied; a URL that is plain http off this machine, or whose
  /// base address ends up at another scheme, host or port than it names,
  /// fails with kInvalidArgument. Neither sends a request.
  TokenResponse RequestToken(client::CancellationContext& context, const TokenRequest& request) const;

  /// The URL without its first "/oauth2/token". Logged with any password
  /// masked.
  static std::string GetBasePath(const std::string& url);
  /// Seconds since 1970 of the first "Date" header, read as an HTTP date.
  static std::optional<std::int64_t> GetTimeFromDateHeader(const http::Headers& headers);
  /// Reads a "/timestamp" answer body.
  static TimeResponse DecodeServerTime(const std::string& body);

  /// The wall clock tied to the steady clock at one moment.
  struct ClockAnchor {
    std::int64_t steady_ns;
    std::int64_t seconds;
    /// The anchor's seconds plus the whole seconds elapsed since it was set.
    std::int64_t Now() const;
  };

 private:
  SignInResponse SignIn(client::CancellationContext& context, const TokenRequest& request) const;
  client::TeskClient CreateTokenClient(bool retries_allowed) const;
  ClockAnchor GetClockAnchor(const client::TeskClient& client, client::CancellationContext& context) const;
  TimeResponse GetTimeFromServer(client::CancellationContext& context, const client::TeskClient& client) const;
  client::HttpResponse PostSignedRequest(const client::TeskClient& client, const std::string& path,
                                         client::CancellationContext& context,
                                         const client::TeskClient::RequestBodyType& body,
                                         std::int64_t timestamp) const;

  AccessKeyCredentials credentials_;
  std::optional<std::string> scope_;
  AuthenticationClientSettings settings_;
  /// Whether sign-ins may send: the token URL requested (the base address
  /// plus "/oauth2/token") keeps the scheme, host and port of the URL as
  /// given, and passes the loopback rule.
  bool endpoint_allowed_;
  /// Built from the same settings and kept for the endpoint's lifetime; the
  /// sign-in sends its requests itself.
  AuthenticationClient client_;
};

/// The request body of a client-credentials grant: compact JSON.
client::TeskClient::RequestBodyType GenerateClientCredentialsBody(const TokenRequest& request,
                                                                  const std::optional<std::string>& scope);

}  // namespace tesk::authentication
