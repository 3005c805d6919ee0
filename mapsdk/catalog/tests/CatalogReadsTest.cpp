/*
 * Checks the read calls of a catalog against a loopback service and the cache: release times,
 * latest versions, partition streams, prefetching and blobs. Online reads answer through
 * callbacks, which the tests turn into blocking calls with a promise. To tell cached answers from
 * fetched ones, they count the service's requests or open a second catalog offline over the same
 * cache. Refusals must also deliver an answer, with a definite error and without a request.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "mapsdk/catalog/tests/CatalogFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryKeyValueCache.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {

namespace read = dataservice::read;

class CatalogReadsTest : public CatalogFixture {
 protected:
  // A time in milliseconds, as the service lists it. It is not a whole second, so losing the
  // fraction on the way would be noticed.
  static constexpr std::int64_t kTime = 1700000000123;

  // Blocks until the callback has answered, so the local promise outlives its use.
  Catalog::TimePointResponse ReleaseTime(Catalog& catalog, std::int64_t version) {
    std::promise<Catalog::TimePointResponse> answer;
    catalog.GetVersionReleaseTimePoint({}, version, Into(answer));
    auto future = answer.get_future();
    return Take(future);
  }

  // A failed read and a successful one without a value both give the same marker, so tests can
  // compare plain text.
  std::string Stored(const std::string& key) const {
    const auto read = cache_->Read(key);
    return read.IsSuccessful() && read.GetResult() ? std::string(read.GetResult()->begin(), read.GetResult()->end())
                                                   : "<none>";
  }
};

TEST_F(CatalogReadsTest, ReleaseTimeOfNoVersionIsRefusedWithoutRequest) {
  test::LogCapture log;
  for (const bool online : {true, false}) {
    auto catalog = MakeCatalog(7, online);
    std::optional<Catalog::TimePointResponse> answer;
    // No waiting follows, so a refusal has to call back before the method returns. The callback
    // would otherwise find its local variable gone.
    catalog->GetVersionReleaseTimePoint({}, -1, [&answer](Catalog::TimePointResponse r) { answer = r; });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->GetError().GetErrorCode(), client::ErrorCode::kPreconditionFailed);
    EXPECT_EQ(answer->GetError().GetHttpStatus(), -9);
    EXPECT_EQ(answer->GetError().GetMessage(), "No version assigned");
  }
  // Half of the attempts were made online, so the missing version is caught before the service is
  // asked.
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_TRUE(log.Contains("Failed to get catalog version time point, invalid version requested."));
}

TEST_F(CatalogReadsTest, ReleaseTimeIsFetchedStoredAndThenReadFromTheCache) {
  // The service lists (179, 180] with 179 first: 180's own time counts.
  service_.SetVersionsBody(R"({"versions":[{"version":179,"timestamp":5},{"version":180,"timestamp":)" +
                           std::to_string(kTime) + "}]}");
  auto catalog = MakeCatalog(180);
  const auto fetched = ReleaseTime(*catalog, 180);
  ASSERT_TRUE(fetched.IsSuccessful()) << fetched.GetError().GetMessage();
  // Milliseconds become clock ticks by a factor of 1000000, which holds where the system clock
  // ticks in nanoseconds.
  EXPECT_EQ(fetched.GetResult().time_since_epoch().count(), kTime * 1000000);
  // The record holds the milliseconds as plain decimal text, the same unit that the service sends.
  EXPECT_EQ(Stored(std::string(kCatalog) + "::releaseTimestamp::180"), std::to_string(kTime));
  ASSERT_EQ(service_.Requests("metadata").size(), 1U);

  test::LogCapture log;
  // The second catalog is offline and shares the cache, so its answer can come from nothing but
  // the record just stored.
  auto offline = MakeCatalog(180, false);
  const auto cached = ReleaseTime(*offline, 180);
  ASSERT_TRUE(cached.IsSuccessful());
  EXPECT_EQ(cached.GetResult(), fetched.GetResult());
  EXPECT_TRUE(log.Contains("Catalog version time point found in cache, version=180, value=" + std::to_string(kTime)));
  // The count is still 1, so the second answer cost no request.
  EXPECT_EQ(service_.Requests("metadata").size(), 1U);
}

TEST_F(CatalogReadsTest, ReleaseTimeMissingAnswersNotFound) {
  test::LogCapture log;
  auto offline = MakeCatalog(180, false);
  // Asks for 181 on a catalog opened at 180: the version argument counts, not the catalog's own.
  const auto missing = ReleaseTime(*offline, 181);
  EXPECT_EQ(missing.GetError().GetErrorCode(), client::ErrorCode::kNotFound);
  EXPECT_EQ(missing.GetError().GetMessage(), "Resource not found");
  EXPECT_TRUE(log.Contains("Failed to get catalog version time point offline: value is not found in cache."));

  // Online, a list without the version asked for is no answer either.
  service_.SetVersionsBody(R"({"versions":[{"version":179,"timestamp":5}]})");
  auto online = MakeCatalog(180);
  // The service answers, but its list ends at 179. The time of a neighbouring version must not be
  // passed off as that of 180.
  const auto unlisted = ReleaseTime(*online, 180);
  EXPECT_EQ(unlisted.GetError().GetErrorCode(), client::ErrorCode::kNotFound);
  EXPECT_EQ(unlisted.GetError().GetMessage(), "Resource not found");
  EXPECT_TRUE(log.Contains("Not found time point for the version, version=180"));
  // A miss is not stored, so a later call can still find the time once the service lists it.
  EXPECT_EQ(Stored(std::string(kCatalog) + "::releaseTimestamp::180"), "<none>");
}

// A cache that refuses to store release times.
class NoReleaseTimeCache : public test::MemoryKeyValueCache {
 public:
  // Fails for release-time keys and passes all others on, so the rest of the catalog's caching
  // goes on working.
  OperationOutcome Write(const std::string& key, const cache::SharedBytes& value, std::int64_t expiry) override {
    if (key.find("::releaseTimestamp::") != std::string::npos) {
      return client::ApiError(client::ErrorCode::kCacheIO, "disk full");
    }
    return MemoryKeyValueCache::Write(key, value, expiry);
  }
};

TEST_F(CatalogReadsTest, ReleaseTimeThatCannotBeStoredIsStillAnswered) {
  test::LogCapture log;
  // The cache has to be replaced before the catalog is made, because the catalog is built from
  // these settings.
  settings_.cache = std::make_shared<NoReleaseTimeCache>();
  service_.SetVersionsBody(R"({"versions":[{"version":180,"timestamp":42}]})");
  auto catalog = MakeCatalog(180);
  // Storing is a side step: when it fails, the fetched time is still the answer and the failure is
  // just logged.
  const auto answer = ReleaseTime(*catalog, 180);
  ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
  // The listed 42 milliseconds become 42 * 1000000 = 42000000 nanoseconds.
  EXPECT_EQ(answer.GetResult().time_since_epoch().count(), 42000000);
  EXPECT_TRUE(log.Contains("Failed to cache time point for the version, version=180"));
}

TEST_F(CatalogReadsTest, LatestVersionOnlineAndFromTheCache) {
  service_.SetLatestVersion(9);
  auto catalog = MakeCatalog();
  std::promise<read::CatalogVersionResponse> answer;
  catalog->GetLatestVersion({}, Into(answer));
  auto future = answer.get_future();
  const auto latest = Take(future);
  ASSERT_TRUE(latest.IsSuccessful()) << latest.GetError().GetMessage();
  EXPECT_EQ(latest.GetResult().GetVersion(), 9);

  // Cache only: nothing cached, so an error and no request.
  test::LogCapture log;
  // The online read above has already sent requests, so the check compares with this count and not
  // with zero.
  const std::size_t requests = service_.Requests().size();
  // The online answer of 9 was not left where a cache-only read can find it, so this call fails
  // although the version was fetched a moment ago.
  const auto cached = catalog->GetLatestVersionSync(true, std::nullopt);
  EXPECT_FALSE(cached.IsSuccessful());
  EXPECT_EQ(service_.Requests().size(), requests);
  EXPECT_TRUE(log.Contains("Failed to get the latest catalog version, error="));

  const auto online = catalog->GetLatestVersionSync(false, std::nullopt);
  ASSERT_TRUE(online.IsSuccessful());
  EXPECT_EQ(online.GetResult(), 9);
}

// Offline, both calls must still finish through their final callback, and neither may report a
// partition or a status on the way.
TEST_F(CatalogReadsTest, StreamAndPrefetchAreRefusedOffline) {
  test::LogCapture log;
  auto catalog = MakeCatalog(7, false);
  bool partition_seen = false;
  std::optional<Catalog::NoResultResponse> streamed;
  catalog->StreamPartitions(
      "L", [&partition_seen](read::model::Partition) { partition_seen = true; },
      [&streamed](Catalog::NoResultResponse r) { streamed = r; }, {});
  PrefetchRequest request;
  request.layer_group = "L";
  request.tile_keys = {geo::TileKey(1, 1, 3)};
  bool status_seen = false;
  std::optional<read::PrefetchTilesResponse> prefetched;
  catalog->PrefetchTiles(
      request, {}, [&prefetched](read::PrefetchTilesResponse r) { prefetched = r; },
      [&status_seen](read::PrefetchStatus) { status_seen = true; });
  // Both optionals are read without a check, so both final callbacks must have run before their
  // calls returned.
  for (const client::ApiError* error : {&streamed->GetError(), &prefetched->GetError()}) {
    EXPECT_EQ(error->GetErrorCode(), client::ErrorCode::kOffline);
    EXPECT_EQ(error->GetHttpStatus(), -9);
    EXPECT_EQ(error->GetMessage(), "Offline");
  }
  EXPECT_FALSE(partition_seen);
  EXPECT_FALSE(status_seen);
  EXPECT_TRUE(log.Contains("StreamPartitions requires online mode, layer_group=L"));
  EXPECT_TRUE(log.Contains("No prefetch is required in the cache-only mode, layer_group=L"));
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(CatalogReadsTest, OnlineReadsAnswerTheReadersAnswer) {
  for (const char* id : {"1", "2", "3"}) {
    test::LoopbackDataService::Partition partition;
    partition.id = id;
    partition.data_handle = std::string("h") + id;
    partition.data_size = 10;
    service_.AddPartition("L", partition);
  }
  auto catalog = MakeCatalog();

  std::vector<std::string> streamed_ids;
  std::promise<Catalog::NoResultResponse> streamed;
  catalog->StreamPartitions(
      "L", [&streamed_ids](read::model::Partition p) { streamed_ids.push_back(p.GetPartition()); },
      Into(streamed), {});
  // The future may be taken after the read has started, because the promise keeps an answer that
  // arrives early.
  auto streamed_future = streamed.get_future();
  EXPECT_TRUE(Take(streamed_future).IsSuccessful());
  // The ids are compared after the final answer, when no more partitions are being appended, and
  // they must keep the order of the service's list.
  EXPECT_EQ(streamed_ids, (std::vector<std::string>{"1", "2", "3"}));

  std::promise<read::DataResponse> data;
  // The online mode with the cache first also stores what it fetches, which the blocking read
  // below depends on.
  catalog->GetData("L", std::nullopt, "h", client::OnlineIfNotFound, 7, {}, Into(data));
  auto data_future = data.get_future();
  ASSERT_TRUE(Take(data_future).IsSuccessful());

  // What the online read stored, the blocking read finds in the cache.
  const auto cached = catalog->GetDataSync("L", std::nullopt, "h");
  ASSERT_TRUE(cached.IsSuccessful());
  EXPECT_EQ(std::string(cached.GetResult()->begin(), cached.GetResult()->end()), "blob-bytes");
  // The blocking read does not fetch a blob that is not cached. It fails, and its result is a null
  // pointer that callers must not dereference.
  const auto missing = catalog->GetDataSync("L", std::nullopt, "other");
  EXPECT_FALSE(missing.IsSuccessful());
  EXPECT_EQ(missing.GetResult(), nullptr);

  const auto tile = catalog->GetAggregatedDataSync("L", geo::TileKey(1, 1, 5));
  EXPECT_FALSE(tile.IsSuccessful());
  // A failed answer still carries a result object, but its tile is not the one requested at level
  // 5, so check for success before using it.
  EXPECT_EQ(tile.GetResult().GetTile().Level(), 32);
  EXPECT_TRUE(Drained(*catalog));
}

}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
