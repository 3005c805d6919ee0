/*
 * Hands out an OAuth token and reuses it until a refresh deadline passes. A call on
 * TokenProviderImpl takes its mutex and goes through AutoRefreshingToken::GetToken, which calls
 * Impl::Refresh when the token is due; that stores both the endpoint's answer and the next
 * deadline. The deadline is measured with SteadyNowNs, while the calendar expiry_time goes to the
 * log and to the caller.
 */
#include "platform/authentication/TokenProvider.h"

#include <atomic>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "platform/authentication/src/SteadyNowNs.h"
#include "platform/core/log/Log.h"

namespace tesk::authentication {
namespace {

constexpr const char* kTokenProviderLogTag = "AutoRefreshingToken";

// The fixed calendar-time text of `seconds` in UTC. No line feed: the text
// ends inside a log line.
std::string ExpiryText(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (gmtime_r(&time, &fields) == nullptr) {
    return "incorrect time";
  }
  // The classic locale keeps day and month names in English whatever the global locale is: 0 gives
  // "Thu Jan 01 00:00:00 1970".
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::put_time(&fields, "%a %b %d %H:%M:%S %Y");
  if (!text) {
    return "incorrect time";
  }
  return text.str();
}

}  // namespace

struct AutoRefreshingToken::Impl {
  std::shared_ptr<TokenEndpointImpl> token_endpoint;
  TokenRequest token_request;
  TokenEndpointImpl::TokenResponse current_token;
  std::atomic<std::int64_t> refresh_deadline{0};
  std::mutex mutex;

  void Refresh(client::CancellationContext& context, std::chrono::seconds minimum_validity) {
    std::lock_guard<std::mutex> lock(mutex);
    // A failed refresh replaces the previous token on purpose: callers see
    // the error until a refresh succeeds.
    current_token = token_endpoint->RequestToken(context, token_request);
    if (current_token.IsSuccessful()) {
      TESK_LOG_INFO(kTokenProviderLogTag, "Token OK, expires=%s",
                    ExpiryText(current_token.GetResult().expiry_time).c_str());
    } else {
      const auto& error = current_token.GetError();
      TESK_LOG_INFO(kTokenProviderLogTag, "Token NOK, error_code=%d, http_status=%d, message='%s'",
                    static_cast<int>(error.GetErrorCode()), error.GetHttpStatus(), error.GetMessage().c_str());
    }
    const auto now = SteadyNowNs();
    const auto expires_in = current_token.IsSuccessful() ? current_token.GetResult().expires_in : 0;
    // An expires_in of 3600 with a minimum validity of 300 puts the deadline 3300 seconds ahead,
    // in nanoseconds. A failed answer sets it to now, so the next GetToken asks the endpoint
    // again.
    refresh_deadline = expires_in > 0 ? now + (expires_in - minimum_validity.count()) * 1000000000 : now;
  }
};

AutoRefreshingToken::AutoRefreshingToken(std::shared_ptr<TokenEndpointImpl> endpoint, TokenRequest request)
    : impl_(std::make_shared<Impl>()) {
  impl_->token_endpoint = std::move(endpoint);
  impl_->token_request = request;
}

TokenEndpointImpl::TokenResponse AutoRefreshingToken::GetToken(client::CancellationContext& context,
                                                               std::chrono::seconds minimum_validity) const {
  // A minimum validity of zero or less forces a request on each call. The deadline starts at 0,
  // which makes the first call fetch a token before current_token is returned.
  if (minimum_validity.count() <= 0 || SteadyNowNs() >= impl_->refresh_deadline) {
    TESK_LOG_INFO(kTokenProviderLogTag, "Time to refresh token");
    impl_->Refresh(context, minimum_validity);
  }
  return impl_->current_token;
}

namespace internal {

TokenProviderImpl::TokenProviderImpl(TokenProviderSettings settings, std::chrono::seconds minimum_validity)
    : minimum_validity_(minimum_validity),
      token_(std::make_shared<TokenEndpointImpl>(std::move(settings)), TokenRequest(0)) {}

client::ApiResponse<client::OauthToken, client::ApiError> TokenProviderImpl::operator()(
    client::CancellationContext& context) const {
  TokenEndpointImpl::TokenResponse answer;
  {
    // Held across the whole request: callers arriving meanwhile wait, then reuse the new token if
    // one was obtained.
    std::lock_guard<std::mutex> lock(mutex_);
    answer = token_.GetToken(context, minimum_validity_);
  }
  if (!answer.IsSuccessful()) {
    return answer.GetError();
  }
  return client::OauthToken(answer.GetResult().access_token, answer.GetResult().expiry_time);
}

}  // namespace internal
}  // namespace tesk::authentication
