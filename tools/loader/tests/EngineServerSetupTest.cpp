#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/client/VKN.h"
#include "platform/core/http/Network.h"
#include "platform/core/thread/TaskScheduler.h"
#include "tools/loader/AddCatalogToServer.h"
#include "tools/loader/DataStoreServerBuilder.h"
#include "tools/loader/DirectEndpointProvider.h"
#include "tools/loader/tests/EngineTestSupport.h"

namespace {

using sorv::maps::ulvo::AddCatalogToServer;
using sorv::maps::ulvo::DataStoreServerBuilder;
using sorv::maps::ulvo::DirectEndpointProvider;
using sorv::maps::ulvo::kDirectEndpointVariable;
using sorv::maps::ulvo::test::CatalogAddingServer;
using sorv::maps::ulvo::test::ScopedEnvironmentVariable;
using tesk::quellan::datastore::DataStoreServerSettings;
using tesk::quellan::datastore::Error;

namespace setup_test {

const tesk::client::VKN kAnyCatalog("vkn:varnok:data::tesk-varnok:ulvo");

// A scheduler that runs nothing, to tell schedulers apart.
class IdleScheduler : public tesk::thread::TaskScheduler {
 public:
  using tesk::thread::TaskScheduler::EnqueueTask;
  void EnqueueTask(CallFuncType&&, std::uint32_t) override {}
};

// A network that sends nothing, to tell networks apart.
class IdleNetwork : public tesk::http::Network {
 public:
  tesk::http::SendOutcome Send(tesk::http::NetworkRequest, Payload, Callback, HeaderCallback,
                               DataCallback) override {
    return tesk::http::SendOutcome(tesk::http::ErrorCode::kOfflineError);
  }
  void Cancel(tesk::http::RequestId) override {}
};

}  // namespace setup_test

TEST(DirectEndpointProviderTest, AcceptsWholeHttpsOrLoopbackOriginsOnly) {
  constexpr const char* kClear = "must use https";
  constexpr const char* kNotOrigin = "must be an origin";
  const struct {
    std::string origin;
    std::string base_url;  // empty: refused
    const char* problem;
  } cases[] = {
      {"https://platform.example", "https://platform.example/direct/v1", ""},
      {"https://platform.example:8443/", "https://platform.example:8443/direct/v1", ""},
      {"https://platform.example:65535", "https://platform.example:65535/direct/v1", ""},
      // Schemes are case-insensitive; the platform client asks for lower case.
      {"HTTPS://platform.example", "https://platform.example/direct/v1", ""},
      {"HTTP://127.0.0.1:31005", "http://127.0.0.1:31005/direct/v1", ""},
      {"http://127.0.0.1:31005", "http://127.0.0.1:31005/direct/v1", ""},
      {"http://localhost:8080", "http://localhost:8080/direct/v1", ""},
      {"http://[::1]:80", "http://[::1]:80/direct/v1", ""},
      {"http://[::1]", "http://[::1]/direct/v1", ""},
      // A token would cross the network in clear.
      {"http://platform.example", "", kClear},
      {"http://127.0.0.1.example.com", "", kClear},
      {"ftp://127.0.0.1", "", kClear},
      // Not an origin, read whole.
      {"platform.example", "", kNotOrigin},
      {"https://", "", kNotOrigin},
      {"://platform.example", "", kNotOrigin},
      {"1http://platform.example", "", kNotOrigin},
      {"https://platform.example/direct/v1", "", kNotOrigin},
      {"https://platform.example?x=1", "", kNotOrigin},
      {"https://platform.example#x", "", kNotOrigin},
      {"https://user:secret@platform.example", "", kNotOrigin},
      {"https://platform.example//", "", kNotOrigin},
      {"http://127.0.0.1:31005:31006", "", kNotOrigin},
      {"http://localhost:31005.evil.test", "", kNotOrigin},
      {"http://127.0.0.1:", "", kNotOrigin},
      {"http://127.0.0.1:0", "", kNotOrigin},
      {"http://127.0.0.1:65536", "", kNotOrigin},
      {"http://127.0.0.1:080", "", kNotOrigin},
      {"http://127.0.0.1:+80", "", kNotOrigin},
      {"https://platform..example", "", kNotOrigin},
      {"https://.platform.example", "", kNotOrigin},
      {"https://platform.example.", "", kNotOrigin},
      {"https://plat form.example", "", kNotOrigin},
      {"https://platform_example", "", kNotOrigin},
      {"https://platform.example\n", "", kNotOrigin},
      {"http://[::1", "", kNotOrigin},
      {"http://[]", "", kNotOrigin},
      {"http://[::1]x", "", kNotOrigin},
  };
  for (const auto& c : cases) {
    const DirectEndpointProvider provider(c.origin);
    EXPECT_EQ(provider(setup_test::kAnyCatalog), c.base_url) << c.origin;
    EXPECT_EQ(provider.IsConfigured(), !c.base_url.empty()) << c.origin;
    EXPECT_EQ(provider.GetProblem().empty(), !c.base_url.empty()) << c.origin;
    EXPECT_NE(provider.GetProblem().find(c.problem), std::string::npos) << c.origin;
    // A refused value may hold a password; it is never repeated.
    EXPECT_EQ(provider.GetProblem().find("secret"), std::string::npos);
  }
}

TEST(DirectEndpointProviderTest, ReadsTheEnvironmentAndSaysWhenNothingIsConfigured) {
  {
    ScopedEnvironmentVariable endpoint(kDirectEndpointVariable, "http://127.0.0.1:4000");
    EXPECT_EQ(DirectEndpointProvider()(setup_test::kAnyCatalog), "http://127.0.0.1:4000/direct/v1");
  }
  for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnvironmentVariable endpoint(kDirectEndpointVariable, unset);
    // The real platform's host is deployment configuration, empty here.
    const DirectEndpointProvider provider;
    EXPECT_FALSE(provider.IsConfigured());
    EXPECT_EQ(provider(setup_test::kAnyCatalog), "");
    EXPECT_EQ(provider.GetProblem().find(std::string(kDirectEndpointVariable) + " is not set"), 0u)
        << provider.GetProblem();
  }
}

TEST(DataStoreServerBuilderTest, DefaultsMakeCompleteSettingsWithNewPartsPerBuild) {
  ScopedEnvironmentVariable endpoint(kDirectEndpointVariable, "https://platform.example");
  const DataStoreServerBuilder builder;
  const DataStoreServerSettings first = builder.BuildSettings();
  const DataStoreServerSettings second = builder.BuildSettings();
  ASSERT_NE(first.task_scheduler, nullptr);
  ASSERT_NE(first.network, nullptr);
  EXPECT_NE(first.task_scheduler, second.task_scheduler);
  EXPECT_NE(first.network, second.network);
  EXPECT_EQ(first.cache_settings.compression, 0);
  EXPECT_FALSE(first.cache_settings.disk_path_mutable.has_value());
  EXPECT_FALSE(first.cache_settings.disk_path_protected.has_value());
  EXPECT_EQ(first.cache_settings.max_disk_storage, 33554432u);
  EXPECT_EQ(first.retry_settings.max_attempts, 3);
  EXPECT_EQ(first.retry_settings.timeout, 60);
  EXPECT_EQ(first.retry_settings.transfer_timeout, 30000);
  EXPECT_EQ(first.decoder, nullptr);
  EXPECT_FALSE(first.political_view_iso_id.has_value());
  EXPECT_EQ(first.assets_cache_size, 67108864u);
  EXPECT_TRUE(first.compatibility_mode);
  EXPECT_TRUE(first.optimized_cache_flag);
  ASSERT_TRUE(first.catalog_endpoint_provider);
  EXPECT_EQ(first.catalog_endpoint_provider(setup_test::kAnyCatalog), "https://platform.example/direct/v1");
  ASSERT_TRUE(first.lookup_endpoint_provider);
  EXPECT_EQ(first.lookup_endpoint_provider("no-such-partition"), "");
}

TEST(DataStoreServerBuilderTest, WithersReplaceWhatTheyGiveAndBuildHandsTheSettingsOn) {
  DataStoreServerBuilder builder;
  auto scheduler_one = std::make_shared<setup_test::IdleScheduler>();
  auto scheduler_two = std::make_shared<setup_test::IdleScheduler>();
  tesk::cache::CacheSettings cache;
  cache.disk_path_mutable = "./diskcache//MutableCache";
  cache.compression = 1;
  cache.max_file_size = 7;
  tesk::client::RetrySettings retry;
  retry.max_attempts = 6;
  retry.timeout = 180;
  retry.transfer_timeout = 120000;
  auto network = std::make_shared<setup_test::IdleNetwork>();
  builder.WithTaskScheduler(scheduler_one)
      .WithTaskScheduler(scheduler_two)
      .WithNetwork(network)
      .WithCacheSettings(std::move(cache))
      .WithRetrySettings(std::move(retry));

  std::vector<DataStoreServerSettings> seen;
  auto server = std::make_shared<CatalogAddingServer>();
  const auto factory = [&](DataStoreServerSettings settings) {
    seen.push_back(std::move(settings));
    return server;
  };
  EXPECT_EQ(builder.Build(factory), server);
  EXPECT_EQ(builder.Build(factory), server);
  ASSERT_EQ(seen.size(), 2u);
  for (const DataStoreServerSettings& settings : seen) {
    EXPECT_EQ(settings.task_scheduler, scheduler_two);
    EXPECT_EQ(settings.network, network);
    EXPECT_EQ(settings.cache_settings.disk_path_mutable, "./diskcache//MutableCache");
    EXPECT_FALSE(settings.cache_settings.disk_path_protected.has_value());
    EXPECT_EQ(settings.cache_settings.compression, 1);
    EXPECT_EQ(settings.cache_settings.max_file_size, 7u);
    EXPECT_EQ(settings.retry_settings.max_attempts, 6);
    EXPECT_EQ(settings.retry_settings.timeout, 180);
    EXPECT_EQ(settings.retry_settings.transfer_timeout, 120000);
    EXPECT_TRUE(settings.retry_settings.backdown_strategy);
    EXPECT_TRUE(settings.retry_settings.retry_condition);
  }
}

TEST(AddCatalogToServerTest, FillsTheLoaderSettingsAndOnlyBuiltInCatalogsGetPatches) {
  const struct {
    std::string vkn;
    std::optional<std::string> patch;
  } cases[] = {
      {"vkn:varnok:data::tesk-varnok:ulvo", "vkn:varnok:data::tesk-varnok:ulvo-patch"},
      {"vkn:varnok:data::tesk-varnok:ulvo-japan", "vkn:varnok:data::tesk-varnok:ulvo-japan-patch"},
      {"vkn:varnok:data::tesk-varnok:ulvox", std::nullopt},
      {"vkn:varnok:data::tesk-varnok:ulvo-japan-patch", std::nullopt},
      {"vkn:varnok:data::tesk-varnok:ULVO", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    CatalogAddingServer server;
    const auto answer = AddCatalogToServer(server, c.vkn, 180, std::nullopt);
    ASSERT_TRUE(answer.IsSuccessful()) << c.vkn;
    const auto added = server.Added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].first, c.vkn);
    const auto& settings = added[0].second;
    EXPECT_EQ(settings.patch_catalog, c.patch) << c.vkn;
    EXPECT_EQ(settings.version, 180);
    EXPECT_FALSE(settings.credentials.has_value());
    EXPECT_TRUE(settings.prewarm_catalog);
    EXPECT_EQ(settings.default_cache_expiration, 2592000);
  }
}

TEST(AddCatalogToServerTest, HandsTheCredentialsOnAndAnswersAsTheServerDoes) {
  CatalogAddingServer server;
  server.RefuseAddCatalog(Error::kAccessDenied);
  const auto answer = AddCatalogToServer(server, "vkn:varnok:data::tesk-varnok:ulvo", std::nullopt,
                                         tesk::authentication::AccessKeyCredentials("id", "secret", "http://t"));
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kAccessDenied);
  const auto added = server.Added();
  ASSERT_EQ(added.size(), 1u);
  ASSERT_TRUE(added[0].second.credentials.has_value());
  EXPECT_EQ(added[0].second.credentials->key_id, "id");
  EXPECT_EQ(added[0].second.credentials->endpoint_url, "http://t");
  EXPECT_FALSE(added[0].second.version.has_value());
}

}  // namespace
