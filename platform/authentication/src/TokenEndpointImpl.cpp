#include "platform/authentication/TokenEndpointImpl.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <thread>

#include "platform/authentication/NonceGenerator.h"
#include "platform/authentication/src/AccountServiceCalls.h"
#include "platform/authentication/src/SteadyNowNs.h"
#include "platform/core/client/BearerTokenTransport.h"
#include "platform/core/client/HttpUtils.h"
#include "platform/core/http/MaskCredentials.h"
#include "platform/core/log/Log.h"
#include "platform/core/utils/HeaderUtils.h"
#include "platform/core/utils/JsonWriter.h"
#include "platform/os/HttpUrl.h"

namespace tesk::authentication {
namespace {

constexpr const char* kTokenEndpointImplLogTag = "TokenEndpointImpl";
constexpr const char* kTokenPath = "/oauth2/token";
constexpr std::int32_t kTimestampRejected = 401204;
constexpr const char* kNoEndpointMessage =
    "No token endpoint: the credentials name no varnok.token.endpoint.url and no default account service is set";

TokenEndpointImpl::ClockAnchor LocalClockAnchor() {
  const auto steady = SteadyNowNs();
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return {steady, wall};
}

std::string Lower(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Schemes are case-insensitive, but the platform client asks for "http://"
// or "https://" as written.
std::string WithLowerCaseScheme(std::string url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) {
    return url;
  }
  const auto is_scheme_character = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  if (!std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(scheme_end), is_scheme_character)) {
    return url;
  }
  return Lower(url.substr(0, scheme_end)) + url.substr(scheme_end);
}

// Whether `requested` goes to the scheme, host and port that the token URL
// as `written` names. Cutting "/oauth2/token" out of a URL can splice the
// text around it into another host or port.
bool KeepsOrigin(const std::string& written, const std::string& requested) {
  const auto before = os::CrackUrl(written);
  const auto after = os::CrackUrl(requested);
  return before && after && before->scheme == after->scheme && before->port == after->port &&
         utils::EqualsIgnoreCase(before->host, after->host);
}

AuthenticationClientSettings ClientSettings(TokenProviderSettings& settings) {
  AuthenticationClientSettings result;
  if (settings.network_proxy_settings) {
    result.network_proxy_settings = settings.network_proxy_settings;
  }
  result.network_request_handler = std::move(settings.network_request_handler);
  result.token_endpoint_url = WithLowerCaseScheme(TokenEndpointImpl::GetBasePath(settings.token_endpoint_url));
  result.use_system_time = settings.use_system_time;
  result.retry_settings = settings.retry_settings;
  return result;
}

bool IsZoneText(const std::string& zone) {
  if (zone == "GMT" || zone == "UTC" || zone == "Z") {
    return true;
  }
  if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-')) {
    return false;
  }
  return zone.find_first_not_of("0123456789", 1) == std::string::npos;
}

// What makes a 200 answer unusable as a token, or null. A token that holds
// CR, LF or NUL would add lines of its own to every request's header block.
const char* TokenAnswerFault(const SignInResult& result) {
  if (!result.IsValid()) {
    return "not a JSON object with accessToken, tokenType and expiresIn";
  }
  if (result.GetAccessToken().empty()) {
    return "the access token is empty";
  }
  if (utils::HoldsLineBreakOrNul(result.GetAccessToken())) {
    return "the access token holds CR, LF or NUL";
  }
  return nullptr;
}

}  // namespace

std::int64_t TokenEndpointImpl::ClockAnchor::Now() const {
  return seconds + (SteadyNowNs() - steady_ns) / 1000000000;
}

TokenEndpointImpl::TokenEndpointImpl(TokenProviderSettings settings)
    : credentials_(std::move(settings.credentials)),
      scope_(std::move(settings.scope)),
      settings_(ClientSettings(settings)),
      endpoint_allowed_(KeepsOrigin(settings.token_endpoint_url, settings_.token_endpoint_url + kTokenPath) &&
                        client::CanCarryBearerToken(settings_.token_endpoint_url + kTokenPath)),
      client_(settings_) {}

std::string TokenEndpointImpl::GetBasePath(const std::string& url) {
  std::string result = url;
  if (const auto pos = result.find(kTokenPath); pos != std::string::npos) {
    result.erase(pos, std::char_traits<char>::length(kTokenPath));
  }
  TESK_LOG_INFO(kTokenEndpointImplLogTag, "GetBasePath: old_token_endpoint_url='%s', token_endpoint_url='%s'",
                http::MaskCredentials(url).c_str(), http::MaskCredentials(result).c_str());
  return result;
}

TokenEndpointImpl::TokenResponse TokenEndpointImpl::RequestToken(client::CancellationContext& context,
                                                                 const TokenRequest& request) const {
  auto response = SignIn(context, request);
  if (!response.IsSuccessful()) {
    return response.GetError();
  }
  const auto& result = response.GetResult();
  if (!result.GetAccessToken().empty()) {
    std::optional<std::string> scope;
    if (!result.GetScope().empty()) {
      scope = result.GetScope();
    }
    return TokenResult(result.GetAccessToken(), result.GetExpiresIn(), std::move(scope));
  }
  const auto& message =
      result.GetFullMessage().empty() ? result.GetErrorResponse().message : result.GetFullMessage();
  return client::ApiError(result.GetStatus(), message);
}

TokenEndpointImpl::SignInResponse TokenEndpointImpl::SignIn(client::CancellationContext& context,
                                                            const TokenRequest& request) const {
  if (!settings_.network_request_handler) {
    return client::ApiError(client::ErrorCode::kNetworkConnection, "Cannot sign in while offline");
  }
  if (context.IsCancelled()) {
    return client::ApiError::Cancelled();
  }
  if (settings_.token_endpoint_url.empty()) {
    return client::ApiError(client::ErrorCode::kAccessDenied, kNoEndpointMessage);
  }
  if (!endpoint_allowed_) {
    TESK_LOG_WARNING(kTokenEndpointImplLogTag,
                     "Refusing a token endpoint that is plain http off this machine, or whose address is not the "
                     "scheme, host and port its URL names");
    return client::ApiError(client::ErrorCode::kInvalidArgument, detail::kInsecureEndpointMessage);
  }
  const auto client = CreateTokenClient(false);
  auto anchor = GetClockAnchor(client, context);
  const auto body = GenerateClientCredentialsBody(request, scope_);
  SignInResult last;
  const auto& retry = settings_.retry_settings;
  for (std::int32_t attempt = 0; attempt < retry.max_attempts; ++attempt) {
    if (context.IsCancelled()) {
      return client::ApiError::Cancelled();
    }
    auto response = PostSignedRequest(client, kTokenPath, context, body, anchor.Now());
    const auto status = response.GetStatus();
    if (status < 0) {
      if (status != -7 && context.IsCancelled()) {
        return client::ApiError::Cancelled();
      }
      auto text = response.GetResponseAsString();
      return client::ApiError(status, text.empty() ? client::GetHttpStatusText(status) : std::move(text));
    }
    last = ParseSignInResult(status, response.GetRawResponse());
    if (status == 200) {
      if (const char* fault = TokenAnswerFault(last)) {
        TESK_LOG_WARNING(kTokenEndpointImplLogTag, "Invalid token answer: %s", fault);
        return client::ApiError(client::ErrorCode::kInvalidResponse, std::string("Invalid token answer: ") + fault);
      }
      break;
    }
    if (retry.retry_condition(response)) {
      std::this_thread::sleep_for(retry.backdown_strategy(
          std::chrono::milliseconds(retry.initial_backdown_period), static_cast<std::uint64_t>(attempt)));
      continue;
    }
    if (last.GetStatus() == 401 && last.GetErrorResponse().code == kTimestampRejected) {
      if (const auto date = GetTimeFromDateHeader(response.GetHeaders())) {
        anchor = ClockAnchor{SteadyNowNs(), *date};
        continue;
      }
    }
    break;
  }
  return last;
}

client::TeskClient TokenEndpointImpl::CreateTokenClient(bool retries_allowed) const {
  client::TeskClientSettings client_settings;
  client_settings.retry_settings = settings_.retry_settings;
  if (!retries_allowed) {
    client_settings.retry_settings.max_attempts = 0;
  }
  client_settings.network_request_handler = settings_.network_request_handler;
  if (settings_.network_proxy_settings) {
    client_settings.proxy_settings = settings_.network_proxy_settings;
  }
  return client::TeskClient(client_settings, settings_.token_endpoint_url);
}

TokenEndpointImpl::ClockAnchor TokenEndpointImpl::GetClockAnchor(const client::TeskClient& client,
                                                                 client::CancellationContext& context) const {
  if (!settings_.use_system_time) {
    const auto server_time = GetTimeFromServer(context, client);
    if (server_time.IsSuccessful()) {
      return {SteadyNowNs(), server_time.GetResult()};
    }
  }
  return LocalClockAnchor();
}

TokenEndpointImpl::TimeResponse TokenEndpointImpl::DecodeServerTime(const std::string& body) {
  return detail::DecodeServerTime(body);
}

TokenEndpointImpl::TimeResponse TokenEndpointImpl::GetTimeFromServer(client::CancellationContext& context,
                                                                     const client::TeskClient& client) const {
  return detail::GetTimeFromServer(client, context, kTokenEndpointImplLogTag);
}

client::HttpResponse TokenEndpointImpl::PostSignedRequest(const client::TeskClient& client, const std::string& path,
                                                          client::CancellationContext& context,
                                                          const client::TeskClient::RequestBodyType& body,
                                                          std::int64_t timestamp) const {
  return detail::PostSignedRequest(client, settings_.token_endpoint_url, path, context, credentials_, body,
                                   timestamp, GenerateNonce());
}

std::optional<std::int64_t> TokenEndpointImpl::GetTimeFromDateHeader(const http::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (Lower(name) != "date") {
      continue;
    }
    std::istringstream stream(value);
    stream.imbue(std::locale::classic());
    std::tm fields{};
    stream >> std::get_time(&fields, "%a, %d %b %Y %H:%M:%S");
    if (stream.fail()) {
      return std::nullopt;
    }
    std::string zone;
    stream >> zone;
    std::string rest;
    if (!IsZoneText(zone) || (stream >> rest)) {
      return std::nullopt;
    }
    const auto seconds = timegm(&fields);
    if (seconds == static_cast<std::time_t>(-1)) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(seconds);
  }
  return std::nullopt;
}

client::TeskClient::RequestBodyType GenerateClientCredentialsBody(const TokenRequest& request,
                                                                  const std::optional<std::string>& scope) {
  tesk::json::StringBuffer buffer;
  tesk::json::Writer writer(buffer);
  writer.StartObject();
  writer.Key("grantType");
  writer.String("client_credentials");
  const auto expires_in = static_cast<std::uint32_t>(static_cast<std::uint64_t>(request.expires_in));
  if (expires_in != 0) {
    writer.Key("expiresIn");
    writer.Uint(expires_in);
  }
  if (scope) {
    writer.Key("scope");
    writer.String(scope->c_str(), static_cast<rapidjson::SizeType>(scope->size()));
  }
  writer.EndObject();
  const auto* text = reinterpret_cast<const std::uint8_t*>(buffer.GetString());
  return std::make_shared<const std::vector<std::uint8_t>>(text, text + buffer.GetSize());
}

}  // namespace tesk::authentication
