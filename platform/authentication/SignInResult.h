#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "platform/authentication/ErrorResponse.h"
#include "platform/authentication/SignInResultImpl.h"

namespace tesk::authentication {

/// The outcome of a sign-in, shared immutably between its copies.
class SignInResult {
 public:
  /// Status 503, "Service unavailable", no token.
  SignInResult();
  explicit SignInResult(std::shared_ptr<const SignInResultImpl> impl);
  virtual ~SignInResult() = default;

  SignInResult(const SignInResult&) = default;
  SignInResult& operator=(const SignInResult&) = default;

  bool IsValid() const { return impl_->IsValid(); }
  std::int32_t GetStatus() const { return impl_->GetStatus(); }
  const ErrorResponse& GetErrorResponse() const { return impl_->GetErrorResponse(); }
  const std::vector<ErrorField>& GetErrorFields() const { return impl_->GetErrorFields(); }
  const std::string& GetAccessToken() const { return impl_->GetAccessToken(); }
  const std::string& GetTokenType() const { return impl_->GetTokenType(); }
  std::int64_t GetExpiryTime() const { return impl_->GetExpiryTime(); }
  std::int64_t GetExpiresIn() const { return impl_->GetExpiresIn(); }
  const std::string& GetScope() const { return impl_->GetScope(); }
  const std::string& GetFullMessage() const { return impl_->GetFullMessage(); }

 private:
  std::shared_ptr<const SignInResultImpl> impl_;
};

/// Reads an account-service answer to a sign-in.
SignInResult ParseSignInResult(std::int32_t status, std::istream& body);

}  // namespace tesk::authentication
