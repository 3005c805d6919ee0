#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/authentication/AuthenticationClientSettings.h"
#include "platform/authentication/SignInResult.h"
#include "platform/authentication/SignInUserResult.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/HttpResponse.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/client/TeskClient.h"
#include "platform/core/thread/Atomic.h"
#include "platform/core/utils/LruCache.h"

namespace tesk::authentication {

/// The authentication client's state and its requests to the account
/// service: the server time and a POST signed with an access key. Both block
/// until the platform client answers.
class AuthenticationClientImpl {
 public:
  using TimeResponse = client::ApiResponse<std::int64_t, client::ApiError>;
  using SignInCache = thread::Atomic<utils::LruCache<std::string, SignInResult, utils::CacheCost<SignInResult>>>;
  using SignInUserCache =
      thread::Atomic<utils::LruCache<std::string, SignInUserResult, utils::CacheCost<SignInUserResult>>>;

  explicit AuthenticationClientImpl(AuthenticationClientSettings settings);
  /// Cancels the pending requests and waits for them.
  virtual ~AuthenticationClientImpl();

  AuthenticationClientImpl(const AuthenticationClientImpl&) = delete;
  AuthenticationClientImpl& operator=(const AuthenticationClientImpl&) = delete;

  /// Seconds since 1970 from the account service's "/timestamp"; `client`
  /// is bound to the settings' token endpoint URL.
  virtual TimeResponse GetTimeFromServer(client::CancellationContext context, client::TeskClient& client);

  /// One POST of `body` to `path`, signed for the settings' token endpoint
  /// URL followed by `path`, which is also the URL requested.
  virtual client::HttpResponse PostSignedRequest(client::TeskClient& client, const std::string& path,
                                                 client::CancellationContext context,
                                                 const AccessKeyCredentials& credentials,
                                                 client::TeskClient::RequestBodyType body, std::int64_t timestamp);

  /// A nonce from the clients' shared random source, drawn under this
  /// client's lock. A failing source raises boost::uuids::entropy_error.
  std::string GenerateNonce();

 private:
  std::shared_ptr<SignInCache> sign_in_cache_;
  std::shared_ptr<SignInUserCache> sign_in_user_cache_;
  AuthenticationClientSettings settings_;
  std::shared_ptr<client::PendingRequests> pending_requests_;
  std::mutex mutex_;
};

}  // namespace tesk::authentication
