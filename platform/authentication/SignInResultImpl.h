#pragma once

#include "platform/authentication/BaseResult.h"
#include "platform/core/utils/JsonDocument.h"

namespace tesk::authentication {

/// A parsed answer of a sign-in: the base result and the token fields.
class SignInResultImpl : public BaseResult {
 public:
  /// A result with status 503 and "Service unavailable", and no token.
  SignInResultImpl();
  SignInResultImpl(std::int32_t status, std::string status_text, std::shared_ptr<tesk::json::Document> document);

  bool IsValid() const override { return is_valid_; }

  const std::string& GetAccessToken() const { return access_token_; }
  const std::string& GetTokenType() const { return token_type_; }
  /// Seconds since 1970 on the local clock when the token expires.
  std::int64_t GetExpiryTime() const { return expiry_time_; }
  std::int64_t GetExpiresIn() const { return expires_in_; }
  const std::string& GetRefreshToken() const { return refresh_token_; }
  const std::string& GetUserId() const { return user_id_; }
  const std::string& GetScope() const { return scope_; }

 private:
  // Shadows the base flag on purpose: a sign-in answer is valid only with a
  // token in it, while the base flag says whether the body parsed.
  bool is_valid_ = false;
  std::string access_token_;
  std::string token_type_;
  std::int64_t expiry_time_ = 0;
  std::int64_t expires_in_ = 0;
  std::string refresh_token_;
  std::string user_id_;
  std::string scope_;
};

}  // namespace tesk::authentication
