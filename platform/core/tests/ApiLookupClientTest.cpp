#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/cache/KeyGenerator.h"
#include "platform/core/client/ApiLookupClient.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/client/VKN.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackLookupService.h"
#include "tests/support/MemoryKeyValueCache.h"

namespace {
using tesk::cache::KeyGenerator;
using tesk::client::ApiLookupClient;
using tesk::client::CacheOnly;
using tesk::client::CacheWithUpdate;
using tesk::client::CancellationContext;
using tesk::client::ErrorCode;
using tesk::client::FetchOptions;
using tesk::client::OnlineIfNotFound;
using tesk::client::OnlineOnly;
using tesk::client::TeskClientSettings;
using tesk::client::VKN;
using tesk::test::LoopbackAnswer;
using tesk::test::LoopbackHttpServer;
using tesk::test::LoopbackLookupService;
using tesk::test::MemoryKeyValueCache;
using Entry = LoopbackLookupService::Entry;

constexpr char kCatalog[] = "vkn:local:data::acct:roads";

class ApiLookupClientTest : public ::testing::Test {
 protected:
  ApiLookupClientTest() {
    settings_.network_request_handler = network_;
    settings_.cache = cache_;
    settings_.retry_settings.max_attempts = 0;
    settings_.lookup_endpoint_provider = [this](const std::string& partition) {
      partitions_.insert(partition);
      return lookup_.Endpoint();
    };
  }

  std::string Key(const std::string& service, const std::string& version) const {
    return KeyGenerator::CreateApiKey(resource_.ToCatalogVKNString(), service, version);
  }

  // A record as an earlier run left it on disk: bytes only.
  void WriteRecord(const std::string& key, const std::string& url) {
    cache_->Put(key, std::make_shared<std::vector<std::uint8_t>>(url.begin(), url.end()), 60);
  }

  ApiLookupClient::LookupApiResponse Lookup(ApiLookupClient& client, const std::string& service,
                                            FetchOptions options = OnlineIfNotFound,
                                            const std::string& version = "v1") {
    return client.LookupApi(service, version, options, CancellationContext());
  }

  LoopbackHttpServer server_;
  LoopbackLookupService lookup_{server_};
  std::shared_ptr<tesk::http::Network> network_ =
      tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(4);
  std::shared_ptr<MemoryKeyValueCache> cache_ = std::make_shared<MemoryKeyValueCache>();
  std::set<std::string> partitions_;
  TeskClientSettings settings_;
  const VKN resource_{std::string(kCatalog) + ":layer"};
};

TEST_F(ApiLookupClientTest, OnlineAnswerFillsBothCaches) {
  lookup_.SetResourceAnswer(resource_.ToString(),
                            LoopbackLookupService::ListAnswer({{"query", "v1", "http://q.test/query/v1", {}},
                                                               {"blob", "v1", "http://b.test/blob/v1", {}}})
                                .Header("CACHE-CONTROL", "private, MAX-AGE=600"));
  ApiLookupClient client(resource_, settings_);
  EXPECT_EQ(partitions_, std::set<std::string>{"local"});
  EXPECT_TRUE(server_.Requests().empty());

  const auto found = Lookup(client, "query");
  ASSERT_TRUE(found.IsSuccessful()) << found.GetError().GetMessage();
  EXPECT_EQ(found.GetResult().GetBaseUrl(), "http://q.test/query/v1");
  EXPECT_EQ(cache_->Keys(), (std::set<std::string>{Key("query", "v1"), Key("blob", "v1")}));
  EXPECT_EQ(Key("blob", "v1"), std::string(kCatalog) + "::blob::v1::api");
  EXPECT_EQ(cache_->GetRequestedExpiry(Key("query", "v1")), 600);
  EXPECT_EQ(cache_->GetRequestedExpiry(Key("blob", "v1")), 600);

  const auto lookups = lookup_.Lookups();
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].method, "GET");
  EXPECT_EQ(lookups[0].target, "/lookup/v1/resources/" + resource_.ToString() + "/apis");
  EXPECT_EQ(lookups[0].Header("Accept"), "application/json");

  // The client cache answers again; a new lookup client reads the disk cache.
  EXPECT_EQ(Lookup(client, "query").GetResult().GetBaseUrl(), "http://q.test/query/v1");
  ApiLookupClient fresh(resource_, settings_);
  EXPECT_EQ(Lookup(fresh, "blob").GetResult().GetBaseUrl(), "http://b.test/blob/v1");
  EXPECT_EQ(lookup_.Lookups().size(), 1u);
}

TEST_F(ApiLookupClientTest, AnswerWithoutCacheControlIsKeptAnHour) {
  lookup_.SetResourceAnswer(resource_.ToString(),
                            LoopbackLookupService::ListAnswer({{"query", "v1", "http://q.test", {}}}));
  ApiLookupClient client(resource_, settings_);
  ASSERT_TRUE(Lookup(client, "query").IsSuccessful());
  EXPECT_EQ(cache_->GetRequestedExpiry(Key("query", "v1")), 3600);
}

TEST_F(ApiLookupClientTest, CacheOnlyMissSendsNothing) {
  ApiLookupClient client(resource_, settings_);
  const auto missed = Lookup(client, "query", CacheOnly);
  ASSERT_FALSE(missed.IsSuccessful());
  EXPECT_EQ(missed.GetError().GetErrorCode(), ErrorCode::kNotFound);
  EXPECT_EQ(missed.GetError().GetHttpStatus(), -9);
  EXPECT_EQ(missed.GetError().GetMessage(), "CacheOnly: resource not found in cache");
  EXPECT_FALSE(missed.GetError().ShouldRetry());

  WriteRecord(Key("query", "v1"), "http://cached.test");
  EXPECT_EQ(Lookup(client, "query", CacheOnly).GetResult().GetBaseUrl(), "http://cached.test");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ApiLookupClientTest, CatalogEndpointProviderWinsForEveryOption) {
  settings_.catalog_endpoint_provider = [](const VKN&) { return std::string("http://catalogs.test"); };
  ApiLookupClient client(resource_, settings_);
  const std::string catalogs = std::string("/catalogs/") + kCatalog;
  struct Case {
    const char* service;
    FetchOptions options;
    std::string url;
  };
  for (const Case& c : {Case{"blob", CacheOnly, "http://catalogs.test/blobstore" + catalogs},
                        Case{"Query", OnlineIfNotFound, "http://catalogs.test/Query" + catalogs},
                        Case{"", OnlineOnly, "http://catalogs.test" + catalogs},
                        Case{"metadata", CacheWithUpdate, "http://catalogs.test/metadata" + catalogs}}) {
    SCOPED_TRACE(c.service);
    const auto found = Lookup(client, c.service, c.options, "any version");
    ASSERT_TRUE(found.IsSuccessful());
    EXPECT_EQ(found.GetResult().GetBaseUrl(), c.url);
  }
  EXPECT_TRUE(cache_->Keys().empty());
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ApiLookupClientTest, FailedLookups) {
  ApiLookupClient client(resource_, settings_);
  struct Case {
    const char* name;
    LoopbackAnswer answer;
    ErrorCode code;
    std::int32_t status;
    std::string message;
  };
  const std::string listing = LoopbackLookupService::ToJson({{"query", "v1", "http://q.test", {}}});
  for (const Case& c : {Case{"created", LoopbackAnswer(201, listing), ErrorCode::kUnknown, 201, listing},
                        Case{"no content", LoopbackAnswer(204), ErrorCode::kUnknown, 204, ""},
                        Case{"not found", LoopbackAnswer(404, "gone"), ErrorCode::kNotFound, 404, "gone"},
                        Case{"unreadable", LoopbackAnswer(200, "[{"), ErrorCode::kUnknown, -9,
                             "Fail parsing response."}}) {
    SCOPED_TRACE(c.name);
    lookup_.SetResourceAnswer(resource_.ToString(), c.answer);
    const auto failed = Lookup(client, "query", OnlineOnly);
    ASSERT_FALSE(failed.IsSuccessful());
    EXPECT_EQ(failed.GetError().GetErrorCode(), c.code);
    EXPECT_EQ(failed.GetError().GetHttpStatus(), c.status);
    EXPECT_EQ(failed.GetError().GetMessage(), c.message);
  }

  CancellationContext cancelled;
  cancelled.CancelOperation();
  const auto stopped = client.LookupApi("query", "v1", OnlineOnly, cancelled);
  EXPECT_EQ(stopped.GetError().GetErrorCode(), ErrorCode::kCancelled);
  EXPECT_EQ(lookup_.Lookups().size(), 4u);
}

TEST_F(ApiLookupClientTest, OtherVersionOnlyStillWritesEveryEntry) {
  lookup_.SetResourceAnswer(resource_.ToString(),
                            LoopbackLookupService::ListAnswer({{"query", "v2", "http://q2.test", {}},
                                                               {"blob", "v1", "http://b.test", {}}}));
  ApiLookupClient client(resource_, settings_);
  const auto missing = Lookup(client, "query");
  ASSERT_FALSE(missing.IsSuccessful());
  EXPECT_EQ(missing.GetError().GetErrorCode(), ErrorCode::kServiceUnavailable);
  EXPECT_EQ(missing.GetError().GetHttpStatus(), -9);
  EXPECT_EQ(missing.GetError().GetMessage(), "Service/Version not available for given VKN");
  EXPECT_EQ(cache_->Keys(), (std::set<std::string>{Key("query", "v2"), Key("blob", "v1")}));
}

TEST_F(ApiLookupClientTest, OnlineOptionsSkipTheCachesButRefreshTheClients) {
  WriteRecord(Key("query", "v1"), "http://stale.test");
  lookup_.SetResourceAnswer(resource_.ToString(),
                            LoopbackLookupService::ListAnswer({{"query", "v1", "http://first.test", {}}}));
  ApiLookupClient client(resource_, settings_);
  const auto first = Lookup(client, "query", OnlineOnly);
  ASSERT_TRUE(first.IsSuccessful());
  EXPECT_EQ(first.GetResult().GetBaseUrl(), "http://first.test");

  lookup_.SetResourceAnswer(resource_.ToString(),
                            LoopbackLookupService::ListAnswer({{"query", "v1", "http://second.test", {}}}));
  EXPECT_EQ(Lookup(client, "query", CacheWithUpdate).GetResult().GetBaseUrl(), "http://second.test");
  EXPECT_EQ(lookup_.Lookups().size(), 2u);
  // The client handed out first shares the refreshed entry; the disk record
  // was neither read nor written.
  EXPECT_EQ(first.GetResult().GetBaseUrl(), "http://second.test");
  EXPECT_EQ(Lookup(client, "query").GetResult().GetBaseUrl(), "http://second.test");
  const auto stored = cache_->Get(Key("query", "v1"));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::string(stored->begin(), stored->end()), "http://stale.test");
}

TEST_F(ApiLookupClientTest, ConfigAsksThePlatformList) {
  lookup_.SetPlatformAnswer(LoopbackLookupService::ListAnswer({{"config", "v1", "http://config.test", {}}}));
  ApiLookupClient client(resource_, settings_);
  EXPECT_EQ(Lookup(client, "config").GetResult().GetBaseUrl(), "http://config.test");
  ASSERT_EQ(lookup_.Lookups().size(), 1u);
  EXPECT_EQ(lookup_.Lookups()[0].target, "/lookup/v1/platform/apis");
}

TEST_F(ApiLookupClientTest, WorksWithoutACache) {
  settings_.cache = nullptr;
  lookup_.SetResourceAnswer(resource_.ToString(),
                            LoopbackLookupService::ListAnswer({{"query", "v1", "http://q.test", {}}}));
  ApiLookupClient client(resource_, settings_);
  EXPECT_EQ(Lookup(client, "blob", CacheOnly).GetError().GetErrorCode(), ErrorCode::kNotFound);
  const auto found = Lookup(client, "query");
  ASSERT_TRUE(found.IsSuccessful());
  EXPECT_EQ(found.GetResult().GetBaseUrl(), "http://q.test");
  EXPECT_EQ(lookup_.Lookups().size(), 1u);
}

TEST_F(ApiLookupClientTest, EmptyBaseUrlIsNeverCached) {
  lookup_.SetResourceAnswer(resource_.ToString(),
                            LoopbackLookupService::ListAnswer({{"query", "v1", "", {}},
                                                               {"blob", "v1", "http://b.test", {}}}));
  ApiLookupClient client(resource_, settings_);
  EXPECT_EQ(Lookup(client, "query").GetError().GetErrorCode(), ErrorCode::kServiceUnavailable);
  EXPECT_EQ(cache_->Keys(), std::set<std::string>{Key("blob", "v1")});

  // An empty record, whoever wrote it, is a miss: the lookup asks again.
  WriteRecord(Key("query", "v1"), "");
  EXPECT_EQ(Lookup(client, "query", CacheOnly).GetError().GetErrorCode(), ErrorCode::kNotFound);
  lookup_.SetResourceAnswer(resource_.ToString(),
                            LoopbackLookupService::ListAnswer({{"query", "v1", "http://q.test", {}}}));
  EXPECT_EQ(Lookup(client, "query").GetResult().GetBaseUrl(), "http://q.test");
  EXPECT_EQ(lookup_.Lookups().size(), 2u);
}

TEST_F(ApiLookupClientTest, ResourceNameStaysOneSegmentOfThePath) {
  const VKN odd("vkn:local:data::acct:a/b?c#d %");
  lookup_.SetResourceAnswer(odd.ToString(), LoopbackLookupService::ListAnswer({{"query", "v1", "http://q.test", {}}}));
  ApiLookupClient client(odd, settings_);
  EXPECT_EQ(Lookup(client, "query").GetResult().GetBaseUrl(), "http://q.test");
  ASSERT_EQ(lookup_.Lookups().size(), 1u);
  EXPECT_EQ(lookup_.Lookups()[0].target, "/lookup/v1/resources/vkn:local:data::acct:a%2Fb%3Fc%23d%20%25/apis");
}

}  // namespace
