#pragma once

#include <memory>

#include "platform/authentication/SignInResult.h"

namespace tesk::authentication {

/// A sign-in result with a user attached; only a cache value type so far.
class SignInUserResult : public SignInResult {
 public:
  using SignInResult::SignInResult;
  ~SignInUserResult() override = default;

 private:
  // The signed-in user's details; nothing fills them yet.
  std::shared_ptr<const void> user_;
};

}  // namespace tesk::authentication
