#include "platform/authentication/AuthenticationClientImpl.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "platform/authentication/src/AccountServiceCalls.h"

namespace tesk::authentication {
namespace {

constexpr const char* kAuthenticationClientImplLogTag = "AuthenticationClient";

// The clients' random source, apart from the token endpoint's: set up on
// first use, once per process, then shared by every client. Each client
// serialises its own draws; the source keeps no state between draws
// (getrandom), so draws of two clients may overlap.
boost::uuids::random_generator& ClientRandomSource() {
  static boost::uuids::random_generator source;
  return source;
}

}  // namespace

AuthenticationClientImpl::AuthenticationClientImpl(AuthenticationClientSettings settings)
    : sign_in_cache_(std::make_shared<SignInCache>(settings.token_cache_limit)),
      sign_in_user_cache_(std::make_shared<SignInUserCache>(settings.token_cache_limit)),
      settings_(std::move(settings)),
      pending_requests_(std::make_shared<client::PendingRequests>()) {}

AuthenticationClientImpl::~AuthenticationClientImpl() { pending_requests_->CancelAllAndWait(); }

AuthenticationClientImpl::TimeResponse AuthenticationClientImpl::GetTimeFromServer(
    client::CancellationContext context, client::TeskClient& client) {
  return detail::GetTimeFromServer(client, std::move(context), kAuthenticationClientImplLogTag);
}

client::HttpResponse AuthenticationClientImpl::PostSignedRequest(client::TeskClient& client,
                                                                 const std::string& path,
                                                                 client::CancellationContext context,
                                                                 const AccessKeyCredentials& credentials,
                                                                 client::TeskClient::RequestBodyType body,
                                                                 std::int64_t timestamp) {
  return detail::PostSignedRequest(client, settings_.token_endpoint_url, path, std::move(context), credentials,
                                   std::move(body), timestamp, GenerateNonce());
}

std::string AuthenticationClientImpl::GenerateNonce() {
  std::lock_guard<std::mutex> lock(mutex_);
  return boost::uuids::to_string(ClientRandomSource()());
}

}  // namespace tesk::authentication
