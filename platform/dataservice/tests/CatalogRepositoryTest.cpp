/*
 * Checks how CatalogRepository chooses between the online version, the cached one and the caller's
 * start version, and what record it leaves in the cache. Latest() builds a new repository per
 * read, so what carries over between steps sits in cache_, lookup_ or the loopback service. Tests
 * seed the record with Cache() and compare the stored text through Record(). The last test uses
 * CatalogCacheRepository alone, for the text of the record and the reading of malformed ones.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/cache/KeyGenerator.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/dataservice/read/repositories/CatalogCacheRepository.h"
#include "platform/dataservice/read/repositories/CatalogRepository.h"
#include "platform/dataservice/tests/TestCatalog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackDataService.h"
#include "tests/support/MemoryKeyValueCache.h"

namespace tesk::dataservice::read::repository {
namespace {

using test::LoopbackAnswer;

using tesk::test::kCatalog;

class CatalogRepositoryTest : public ::testing::Test {
 protected:
  CatalogRepositoryTest() {
    settings_ = service_.Settings(network_);
    settings_.cache = cache_;
    settings_.retry_settings.max_attempts = 0;
    // Created last because it is given settings_, which must hold the network, the cache and the
    // retry count by then.
    lookup_ = std::make_shared<client::ApiLookupClient>(catalog_, settings_);
  }

  CatalogVersionResponse Latest(client::FetchOptions option, std::int64_t start = -1,
                                std::optional<std::string> billing_tag = std::nullopt) {
    CatalogRepository repository(catalog_, settings_, lookup_);
    return repository.GetLatestVersion(
        CatalogVersionRequest().WithFetchOption(option).WithStartVersion(start).WithBillingTag(billing_tag), {});
  }

  // Writes through CatalogCacheRepository, so the seed has the key and form that the reads expect.
  // A failed ASSERT in here ends only this helper, not the test that called it.
  void Cache(std::int64_t version) {
    model::VersionResponse response;
    response.SetVersion(version);
    ASSERT_TRUE(CatalogCacheRepository(catalog_, cache_).PutVersion(response));
  }

  // Shows the stored bytes without decoding them, so tests compare the exact text. A missing
  // record becomes a marker that no JSON text can equal.
  std::string Record() const {
    const auto bytes = cache_->Get(cache::KeyGenerator::CreateLatestVersionKey(kCatalog));
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
  }

  std::shared_ptr<http::Network> network_ = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(2);
  test::LoopbackDataService service_{kCatalog};
  std::shared_ptr<test::MemoryKeyValueCache> cache_ = std::make_shared<test::MemoryKeyValueCache>();
  client::VKN catalog_{kCatalog};
  client::TeskClientSettings settings_;
  std::shared_ptr<client::ApiLookupClient> lookup_;
};

// The higher of start version and cached version wins, and a winning start version is also stored.
// With 3 cached and 5 asked, answer and record become 5; with 7 cached, both stay 7. A cached -1
// against a start of -1 still counts as found, so -1 is returned and not an error.
TEST_F(CatalogRepositoryTest, CacheOnlyWeighsStartVersionAgainstTheCache) {
  struct Case {
    std::optional<std::int64_t> cached;
    std::int64_t start;
    std::int64_t answer;
    std::string record;
    std::string log;
  };
  const Case cases[] = {
      {std::nullopt, 5, 5, R"({"version":5})", "Latest user set version, vkn='vkn:local:data::acct:roads', version=5"},
      {3, 5, 5, R"({"version":5})", "Latest user set version"},
      {7, 5, 7, R"({"version":7})", "Latest cached version, vkn='vkn:local:data::acct:roads', version=7"},
      {-1, -1, -1, R"({"version":-1})", "Latest cached version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    cache_->RemoveKeysWithPrefix("");
    if (c.cached) {
      Cache(*c.cached);
    }
    test::LogCapture log;
    const auto answer = Latest(client::CacheOnly, c.start);
    ASSERT_TRUE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetResult().GetVersion(), c.answer);
    EXPECT_EQ(Record(), c.record);
    EXPECT_TRUE(log.Contains(c.log));
  }
  cache_->RemoveKeysWithPrefix("");
  // With no record and no start version there is nothing to choose from; the read ends in
  // kNotFound and still does not turn to the service.
  const auto none = Latest(client::CacheOnly, -1);
  ASSERT_FALSE(none.IsSuccessful());
  EXPECT_EQ(none.GetError().GetErrorCode(), client::ErrorCode::kNotFound);
  EXPECT_EQ(none.GetError().GetHttpStatus(), -9);
  EXPECT_EQ(none.GetError().GetMessage(), "Failed to find version.");
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(CatalogRepositoryTest, OnlineAnswersAndTheCache) {
  service_.SetLatestVersion(10);
  Cache(12);
  // An older online version is still what the caller gets, but it does not replace the newer
  // record: 10 is returned and 12 stays. The start version 99 plays no part online, as the request
  // goes out with startVersion=-1.
  const auto older = Latest(client::OnlineIfNotFound, 99, std::string("b"));
  ASSERT_TRUE(older.IsSuccessful());
  EXPECT_EQ(older.GetResult().GetVersion(), 10);
  EXPECT_EQ(Record(), R"({"version":12})");
  const auto metadata = service_.Requests("metadata");
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_EQ(metadata[0].target, "/metadata/v1/versions/latest?billingTag=b&startVersion=-1");

  service_.SetLatestVersion(20);
  // OnlineOnly does not write the cache, so 20 is returned while 12 stays stored. CacheWithUpdate,
  // asked of the repository directly, also answers from the service, but raises the record to 20.
  EXPECT_EQ(Latest(client::OnlineOnly).GetResult().GetVersion(), 20);
  EXPECT_EQ(Record(), R"({"version":12})");
  EXPECT_EQ(Latest(client::CacheWithUpdate).GetResult().GetVersion(), 20);
  EXPECT_EQ(Record(), R"({"version":20})");

  service_.Script("/metadata/v1/versions/latest", {LoopbackAnswer(500, "down")});
  // The 500 falls back to the cached 20. The successful answer does not carry the 500 along; its
  // error part reads -9.
  const auto fallback = Latest(client::OnlineIfNotFound);
  ASSERT_TRUE(fallback.IsSuccessful());
  EXPECT_EQ(fallback.GetResult().GetVersion(), 20);
  EXPECT_EQ(fallback.GetError().GetHttpStatus(), -9);
  EXPECT_EQ(fallback.GetError().GetMessage(), "");

  service_.Script("/metadata/v1/versions/latest", {LoopbackAnswer(500, "down")});
  // The same failure with 20 still cached, but OnlineOnly has no fallback.
  const auto online_only = Latest(client::OnlineOnly);
  ASSERT_FALSE(online_only.IsSuccessful());
  EXPECT_EQ(online_only.GetError().GetHttpStatus(), 500);
}

// A 403 drops more than the version record: the partitions key of the same catalog goes too.
TEST_F(CatalogRepositoryTest, ForbiddenClearsOnlyThisCatalog) {
  Cache(12);
  const std::string own = cache::KeyGenerator::CreatePartitionsKey(kCatalog, "L", 3);
  // The name of this other catalog begins with kCatalog, so a clear that matched on the bare name
  // would take its record as well.
  const std::string patch = cache::KeyGenerator::CreateLatestVersionKey(std::string(kCatalog) + "-patch");
  const auto bytes = std::make_shared<std::vector<std::uint8_t>>(3, 'x');
  cache_->Put(own, bytes, cache::KeyValueCache::kDefaultExpiry);
  cache_->Put(patch, bytes, cache::KeyValueCache::kDefaultExpiry);

  test::LogCapture log;
  service_.Script("/metadata/v1/versions/latest", {LoopbackAnswer(403, "forbidden")});
  const auto answer = Latest(client::OnlineIfNotFound);
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError().GetHttpStatus(), 403);
  EXPECT_EQ(answer.GetError().GetErrorCode(), client::ErrorCode::kAccessDenied);
  EXPECT_TRUE(log.Contains("Latest version request ended with 403 HTTP code, vkn='vkn:local:data::acct:roads'"));
  EXPECT_EQ(Record(), "<none>");
  EXPECT_FALSE(cache_->Contains(own));
  EXPECT_TRUE(cache_->Contains(patch));
}

TEST_F(CatalogRepositoryTest, ListAndCompatibleVersionsPassThrough) {
  service_.SetVersionsBody(R"({"versions":[{"version":4,"timestamp":9}]})");
  service_.SetCompatiblesBody(R"({"versions":[{"version":6,"sharedDependencies":[]}]})");
  CatalogRepository repository(catalog_, settings_, lookup_);
  const auto list = repository.ListVersions(VersionsRequest().WithStartVersion(3).WithEndVersion(4), {});
  ASSERT_TRUE(list.IsSuccessful());
  ASSERT_EQ(list.GetResult().GetVersions().size(), 1u);
  EXPECT_EQ(list.GetResult().GetVersions()[0].GetTimestamp(), 9);
  const auto compatible = repository.GetCompatibleVersions(
      CompatibleVersionsRequest().WithDependencies({{"vkn:a", 2}}).WithLimit(10), {});
  ASSERT_TRUE(compatible.IsSuccessful());
  EXPECT_EQ(compatible.GetResult().GetVersions()[0].GetVersion(), 6);
  const auto requests = service_.Requests("metadata");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/metadata/v1/versions?endVersion=4&startVersion=3");
  EXPECT_EQ(requests[1].target, "/metadata/v1/versions/compatibles?limit=10");
  EXPECT_EQ(requests[1].body, R"({"dependencies":[{"vkn":"vkn:a","version":2}]})");
  // Neither reads nor writes the cache.
  EXPECT_EQ(Record(), "<none>");

  // A failed lookup is answered as it came.
  service_.Lookup().SetResourceAnswer(kCatalog, LoopbackAnswer(401, "who"));
  // Takes a new lookup client because lookup_ has already served the calls above and might not ask
  // again, which would leave the 401 unseen.
  const auto failed = CatalogRepository(catalog_, settings_, std::make_shared<client::ApiLookupClient>(catalog_, settings_))
                          .ListVersions(VersionsRequest(), {});
  ASSERT_FALSE(failed.IsSuccessful());
  EXPECT_EQ(failed.GetError().GetHttpStatus(), 401);
}

TEST(CatalogCacheRepositoryTest, RecordTextAndReading) {
  auto cache = std::make_shared<test::MemoryKeyValueCache>();
  const client::VKN catalog(kCatalog);
  CatalogCacheRepository repository(catalog, cache, std::chrono::seconds(60));
  model::VersionResponse version;
  version.SetVersion(180);
  ASSERT_TRUE(repository.PutVersion(version));
  const std::string key = cache::KeyGenerator::CreateLatestVersionKey(kCatalog);
  const auto bytes = cache->Get(key);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), R"({"version":180})");
  // The expiry given to the constructor reaches the cache in seconds.
  EXPECT_EQ(cache->GetRequestedExpiry(key), 60);

  // Records as another run left them: text only, read through the decoder.
  struct Case {
    std::string text;
    std::int64_t version;
  };
  // A record that cannot be decoded reads as version 0, not as a missing one. That covers text
  // that is not JSON, an array, and a version written as the string "7"; the numeric -1 comes
  // through as it is.
  const Case cases[] = {{R"({"version":-1})", -1}, {"{}", 0}, {"not json", 0}, {"[1]", 0}, {R"({"version":"7"})", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto fresh = std::make_shared<test::MemoryKeyValueCache>();
    fresh->Put(key, std::make_shared<std::vector<std::uint8_t>>(c.text.begin(), c.text.end()),
               cache::KeyValueCache::kDefaultExpiry);
    const auto read = CatalogCacheRepository(catalog, fresh).GetVersion();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->GetVersion(), c.version);
  }

  // Without a cache nothing is stored and nothing found.
  CatalogCacheRepository none(catalog, nullptr);
  EXPECT_FALSE(none.PutVersion(version));
  EXPECT_FALSE(none.GetVersion().has_value());
  // Clear() succeeds without a cache, while PutVersion() reports failure.
  EXPECT_TRUE(none.Clear());
}

}  // namespace
}  // namespace tesk::dataservice::read::repository
