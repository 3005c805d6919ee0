/*
 * Builds a request from the base URL, settings and caller's parameters, authenticates it once, and
 * sends it until an answer is final or the retries run out. Failures found before the first send
 * return at once as negative statuses and never reach the retry loop. Within the loop the retry
 * condition, the context and a budget of waiting time decide whether SendRequest is called again.
 * The base URL can change between calls and has its own lock.
 */
#include "platform/core/client/src/TeskClientImpl.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/core/client/HttpUtils.h"
#include "platform/core/client/BearerTokenTransport.h"
#include "platform/core/client/src/SendRequest.h"
#include "platform/core/utils/HeaderUtils.h"
#include "platform/core/utils/Url.h"

namespace tesk::client {
namespace {

constexpr char kUserAgent[] = "User-Agent";
constexpr char kSdkUserAgent[] = "TESK-CPP-SDK/1.23.1 (Linux)";
// Bounds how long a cancel can go unnoticed during a back-off: a wait of 2500 ms is slept as 1000,
// 1000 and 500, with the context checked before each.
constexpr std::int64_t kSleepSliceMs = 1000;

// Covers 0 and the 3xx range too, so a redirect answer ends the retry loop like a 200 does.
bool IsSuccess(std::int32_t status) { return status >= 0 && status <= 399; }

// The network code that maps back onto the same error code.
std::int32_t NetworkStatusOf(ErrorCode code) {
  switch (code) {
    case ErrorCode::kNetworkConnection:
      return -1;
    case ErrorCode::kAccessDenied:
      return -2;
    case ErrorCode::kServiceUnavailable:
      return -3;
    case ErrorCode::kOffline:
      return -4;
    case ErrorCode::kCancelled:
      return -5;
    case ErrorCode::kRequestTimeout:
      return -7;
    case ErrorCode::kTooManyRequests:
      return -8;
    case ErrorCode::kInvalidResponse:
      return -10;
    case ErrorCode::kCertificateRejected:
      return -12;
    default:
      return -9;
  }
}

// The status a failed authentication ends the call with. Never one of the
// band that callers read as success: an error without an HTTP status (or with
// one in that band) keeps its kind through the matching network code.
std::int32_t StatusOf(const ApiError& error) {
  const std::int32_t status = error.GetHttpStatus();
  // An error with HTTP status 401 ends the call with 401; one with 200 falls through to its error
  // code, so a kAccessDenied becomes -2.
  if (status != ApiError::kNoHttpStatus && !IsSuccess(status)) {
    return status;
  }
  return NetworkStatusOf(error.GetErrorCode());
}

// Sleeps in slices, and stops early once the context is cancelled.
void SleepUnlessCancelled(std::int64_t milliseconds, const CancellationContext& context) {
  while (milliseconds > 0 && !context.IsCancelled()) {
    const std::int64_t slice = std::min(milliseconds, kSleepSliceMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    milliseconds -= slice;
  }
}

}  // namespace

TeskClient::TeskClientImpl::TeskClientImpl(const TeskClientSettings& settings, std::string base_url)
    : base_url_(std::move(base_url)),
      settings_(settings),
      pending_requests_(std::make_shared<PendingUrlRequests>()) {}

std::string TeskClient::TeskClientImpl::GetBaseUrl() const {
  // Readers share the lock, and the return value is a copy that stays valid after a later
  // SetBaseUrl.
  std::shared_lock<std::shared_mutex> lock(base_url_mutex_);
  return base_url_;
}

void TeskClient::TeskClientImpl::SetBaseUrl(const std::string& base_url) {
  std::unique_lock<std::shared_mutex> lock(base_url_mutex_);
  base_url_ = base_url;
}

HttpResponse TeskClient::TeskClientImpl::CallApi(const std::string& path, const std::string& method,
                                                 const ParametersType& query_params,
                                                 const ParametersType& header_params,
                                                 const DataCallback& data_callback, RequestBodyType post_body,
                                                 const std::string& content_type, CancellationContext context,
                                                 std::optional<std::uint64_t> max_response_size) const {
  if (!settings_.network_request_handler) {
    // DefaultRetryCondition would retry a -4, but this return comes before the loop, so a missing
    // handler fails immediately.
    return HttpResponse(-4, "Network request handler is empty.");
  }
  // One copy serves the whole call: a SetBaseUrl from another thread affects later calls, not the
  // retries of this one.
  const std::string base_url = GetBaseUrl();
  if (!base_url.empty() && base_url.find("http://") == std::string::npos &&
      base_url.find("https://") == std::string::npos) {
    return HttpResponse(-3, "Base URI does not contain a protocol");
  }

  const RetrySettings& retry = settings_.retry_settings;
  http::NetworkSettings network_settings;
  network_settings.SetProxySettings(settings_.proxy_settings.value_or(http::NetworkProxySettings()))
      .SetConnectionTimeout(retry.connection_timeout)
      .SetTransferTimeout(retry.transfer_timeout);
  // A buffered body is held to the settings' ceiling whatever the caller passed. A streamed one
  // gets a ceiling here only if the caller gave one.
  if (!data_callback) {
    network_settings.SetMaxResponseSize(settings_.max_buffered_response_size);
  } else if (max_response_size) {
    network_settings.SetMaxResponseSize(*max_response_size);
  }

  http::NetworkRequest request(utils::CreateUrl(base_url, path, query_params));
  request.SetVerb(HttpVerbFromString(method)).SetBody(std::move(post_body)).SetSettings(network_settings);

  for (const auto& [name, value] : default_headers_) {
    request.AddHeader(name, value);
  }
  // The caller's User-Agent values are gathered in front of the SDK's own, so the request gets a
  // single header: "App/1" yields "App/1 " followed by kSdkUserAgent.
  std::string user_agent;
  for (const auto& [name, value] : header_params) {
    if (utils::EqualsIgnoreCase(name, kUserAgent)) {
      user_agent.append(value).push_back(' ');
    } else {
      request.AddHeader(name, value);
    }
  }
  request.AddHeader(kUserAgent, user_agent + kSdkUserAgent);
  if (!content_type.empty()) {
    request.AddHeader("Content-Type", content_type);
  }

  // Done once, before the first send, so retries go out with the same key or token.
  if (const auto error = ApplyAuthentication(query_params.empty(), request, context)) {
    return HttpResponse(StatusOf(*error), error->GetMessage());
  }
  // Must stay after the last AddHeader, so that the default headers, the caller's, the content
  // type and the bearer token are all checked.
  for (const auto& [name, value] : request.GetHeaders()) {
    if (utils::HoldsLineBreakOrNul(name) || utils::HoldsLineBreakOrNul(value)) {
      // The value is not named: it may be a credential.
      return HttpResponse(static_cast<std::int32_t>(http::ErrorCode::kUnknownError),
                          "Request not sent: a header holds CR, LF or NUL");
    }
  }

  // The first send stands outside the loop, so `max_attempts` counts retries: 3 allows up to four
  // sends.
  HttpResponse response = SendRequest(request, data_callback, settings_, retry, context);
  NetworkStatistics statistics = response.GetNetworkStatistics();

  // The waits, the initial period included, stay within the time-out.
  const std::int64_t budget = static_cast<std::int64_t>(retry.timeout) * 1000;
  // The back-off periods are in milliseconds and the time-out in seconds, hence the factor above.
  // An initial period of 1000 with a time-out of 1 uses up the budget at the start, and no retry
  // is made.
  std::int64_t wait = retry.initial_backdown_period;
  std::int64_t spent = retry.initial_backdown_period;
  for (std::int32_t attempt = 1; attempt <= retry.max_attempts; ++attempt) {
    if (spent >= budget || IsSuccess(response.GetStatus()) || !retry.retry_condition ||
        !retry.retry_condition(response)) {
      break;
    }
    // A cancel that stops the retry of a service's answer ends the call as
    // cancelled, wherever it landed: during the back-off or just before it.
    // (A time-out cancels the context itself and keeps its own answer.)
    if (context.IsCancelled()) {
      // Only a positive status is a service's answer and is replaced; a negative one, such as the
      // -7 of a time-out, already says why the attempt ended.
      if (response.GetStatus() > 0) {
        const ApiError cancelled = ApiError::Cancelled();
        response = HttpResponse(StatusOf(cancelled), cancelled.GetMessage());
      }
      break;
    }
    // Only waits count against the budget, not the time requests take. With a time-out of 1, an
    // initial period of 300 and a strategy giving 600, `spent` starts at 300; the first wait is
    // 300, the second is cut from 600 to 400, and `spent` is then 1000, which ends the loop. The
    // lower bound turns a negative period into no wait.
    const std::int64_t this_wait = std::max<std::int64_t>(0, std::min(wait, budget - spent));
    spent += this_wait;
    SleepUnlessCancelled(this_wait, context);
    // Computed for the next pass, so the first wait is the initial period whatever the strategy
    // says. Without a strategy later retries follow with no pause.
    wait = retry.backdown_strategy ? retry.backdown_strategy(std::chrono::milliseconds(retry.initial_backdown_period),
                                                             static_cast<std::uint64_t>(attempt))
                                         .count()
                                   : 0;
    response = SendRequest(request, data_callback, settings_, retry, context);
    statistics += response.GetNetworkStatistics();
  }
  // The last answer is returned, but its byte counts are the sum over all attempts.
  response.SetNetworkStatistics(statistics);
  return response;
}

// An API key provider takes precedence: when it is set, the token provider is not asked. An empty
// result means the call may go on, with or without credentials added.
std::optional<ApiError> TeskClient::TeskClientImpl::ApplyAuthentication(bool query_was_empty,
                                                                        http::NetworkRequest& request,
                                                                        CancellationContext& context) const {
  if (!settings_.authentication_settings) {
    return std::nullopt;
  }
  const AuthenticationSettings& authentication = *settings_.authentication_settings;
  if (authentication.api_key_provider) {
    // Encoded, so that a key cannot end its parameter or add another.
    std::string url = request.GetUrl();
    // The separator depends on whether the caller gave query parameters: a key "a&b" is added as
    // "?apiKey=a%26b" without them and as "&apiKey=a%26b" after them.
    url.append(query_was_empty ? "?" : "&").append("apiKey=").append(utils::UrlEncode(authentication.api_key_provider()));
    request.SetUrl(std::move(url));
    return std::nullopt;
  }
  if (authentication.token_provider) {
    // Checked before the provider is asked, so no token is fetched for a URL that may not carry
    // it.
    if (!CanCarryBearerToken(request.GetUrl())) {
      return ApiError(-2, "Bearer token not sent: the URL is neither https nor a loopback host.");
    }
    const auto token = authentication.token_provider(context);
    if (!token.IsSuccessful()) {
      return token.GetError();
    }
    const std::string& access_token = token.GetResult().GetAccessToken();
    if (access_token.empty()) {
      return ApiError(-2, "Invalid bearer token.");
    }
    request.AddHeader("Authorization", "Bearer " + access_token);
  }
  return std::nullopt;
}

}  // namespace tesk::client
