#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mapsdk/catalog/MutableTokenProvider.h"
#include "tests/support/Gate.h"

namespace {
namespace mutable_token_provider_test {

using tesk::client::ApiError;
using tesk::client::CancellationContext;
using tesk::client::ErrorCode;
using tesk::client::OauthToken;
using tesk::quellan::datastore::MutableTokenProvider;

MutableTokenProvider::TokenProviderCallback TokenNamed(const std::string& name) {
  return [name](CancellationContext&) -> MutableTokenProvider::TokenResponse { return OauthToken(name, 0); };
}

TEST(MutableTokenProviderTest, AnswersNotSetWithoutAProvider) {
  CancellationContext context;
  for (MutableTokenProvider provider : {MutableTokenProvider(), MutableTokenProvider(nullptr)}) {
    const auto answer = provider(context);
    ASSERT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError().GetErrorCode(), ErrorCode::kPreconditionFailed);
    EXPECT_EQ(answer.GetError().GetHttpStatus(), -9);
    EXPECT_EQ(answer.GetError().GetMessage(), "Token provider is not set");
    EXPECT_FALSE(answer.GetError().ShouldRetry());
  }
}

TEST(MutableTokenProviderTest, CopiesShareTheProvider) {
  CancellationContext context;
  MutableTokenProvider own(TokenNamed("first"));
  // What client settings hold: a copy, seen through the settings' own type.
  tesk::client::AuthenticationSettings settings;
  settings.token_provider = own;
  EXPECT_EQ(settings.token_provider(context).GetResult().GetAccessToken(), "first");

  own.SetProvider(TokenNamed("second"));
  EXPECT_EQ(own(context).GetResult().GetAccessToken(), "second");
  EXPECT_EQ(settings.token_provider(context).GetResult().GetAccessToken(), "second");

  // Errors of the provider pass through unchanged; an empty one unsets it.
  own.SetProvider([](CancellationContext&) -> MutableTokenProvider::TokenResponse {
    return ApiError(401, "Unauthorized");
  });
  EXPECT_EQ(settings.token_provider(context).GetError().GetHttpStatus(), 401);
  own.SetProvider(nullptr);
  EXPECT_EQ(settings.token_provider(context).GetError().GetMessage(), "Token provider is not set");
}

TEST(MutableTokenProviderTest, SetProviderWaitsForACallInProgress) {
  tesk::test::Gate entered;
  tesk::test::Gate release;
  MutableTokenProvider provider([&](CancellationContext&) -> MutableTokenProvider::TokenResponse {
    entered.Open();
    release.Wait();
    return OauthToken("slow", 0);
  });

  auto slow_call = std::async(std::launch::async, [provider]() mutable {
    CancellationContext context;
    return provider(context).GetResult().GetAccessToken();
  });
  ASSERT_TRUE(entered.Wait());

  std::atomic<bool> set_returned{false};
  auto set = std::async(std::launch::async, [&] {
    provider.SetProvider(TokenNamed("new"));
    set_returned = true;
  });
  EXPECT_EQ(set.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(set_returned);

  release.Open();
  EXPECT_EQ(slow_call.get(), "slow");
  set.get();
  EXPECT_TRUE(set_returned);
  CancellationContext context;
  EXPECT_EQ(provider(context).GetResult().GetAccessToken(), "new");
}

}  // namespace mutable_token_provider_test
}  // namespace
