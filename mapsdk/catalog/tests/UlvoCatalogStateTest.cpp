#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/catalog/tests/UlvoCatalogFixture.h"
#include "platform/cache/DefaultCache.h"
#include "platform/cache/KeyGenerator.h"
#include "tests/support/CancelPauses.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryKeyValueCache.h"
#include "tests/support/RefusedTeardown.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace ulvo_state_test {

namespace read = dataservice::read;
using State = UlvoCatalog::PatchingState;

/// A memory cache that counts Protect calls.
class ProtectCountingCache : public test::MemoryKeyValueCache {
 public:
  bool Protect(const cache::KeyList& keys) override {
    ++protect_calls;
    return MemoryKeyValueCache::Protect(keys);
  }
  std::atomic<int> protect_calls{0};
};

class UlvoCatalogStateTest : public UlvoCatalogFixture {};

TEST_F(UlvoCatalogStateTest, ConstructionProtectsTheLatestVersionRecordOnce) {
  const std::string key = cache::KeyGenerator::CreateLatestVersionKey(kCatalog);
  auto catalog = MakeUlvo();
  EXPECT_TRUE(generalized_->IsProtected(key));

  auto counting = std::make_shared<ProtectCountingCache>();
  settings_.cache = counting;
  MakeUlvo();
  EXPECT_EQ(counting->protect_calls, 1);
  EXPECT_TRUE(counting->IsProtected(key));
  MakeUlvo();
  EXPECT_EQ(counting->protect_calls, 1);

  // Without a cache nothing is protected and the catalog still answers.
  settings_.cache.reset();
  service_.SetLatestVersion(9);
  auto uncached = MakeUlvo();
  EXPECT_FALSE(uncached->ProtectLatestVersionRecord());
  const auto latest = Await<read::CatalogVersionResponse>(
      [&](auto callback) { uncached->GetLatestVersion({}, std::move(callback)); });
  ASSERT_TRUE(latest.IsSuccessful()) << latest.GetError().GetMessage();
  EXPECT_EQ(latest.GetResult().GetVersion(), 9);
}

TEST_F(UlvoCatalogStateTest, SettingsCarryThePatchCatalogOnlyWhenSet) {
  EXPECT_EQ(MakeUlvo(7, true, std::string(kPatchCatalog))->GetSettings().patch_catalog, kPatchCatalog);
  const auto plain = MakeUlvo(5)->GetSettings();
  EXPECT_FALSE(plain.patch_catalog.has_value());
  EXPECT_EQ(plain.version, 5);
}

TEST_F(UlvoCatalogStateTest, ACacheThatRefusesWritesFailsABlobRead) {
  cache::CacheSettings full;
  full.disk_path_mutable = temp_.Join("full");
  full.eviction_policy = cache::kEvictionNone;
  full.max_disk_storage = 64;
  auto cache = std::make_shared<cache::DefaultCache>(full);
  ASSERT_EQ(cache->Open(), cache::DefaultCache::OpenResult::Success);
  settings_.cache = cache;
  service_.SetBlob("L", "h", std::string(400, 'b'));
  auto catalog = MakeUlvo();
  test::LogCapture log;
  const auto data = Await<read::DataResponse>([&](auto callback) {
    catalog->GetData("L", std::nullopt, std::string("h"), client::OnlineIfNotFound, std::nullopt, {},
                     std::move(callback));
  });
  EXPECT_FALSE(data.IsSuccessful());
  const std::string line = log.WaitForLine([](const std::string& text) {
    return text.find("DataRepository") != text.npos && text.find("Failed to write data to cache, ") != text.npos;
  });
  EXPECT_NE(line, "");
}

TEST_F(UlvoCatalogStateTest, QueuedWaitersAreAnsweredOnceInOrder) {
  auto catalog = MakeUlvo();
  catalog->SetPatchingState(State::kInitializing);
  std::vector<std::pair<int, bool>> calls;
  std::mutex mutex;
  for (int i = 0; i < 3; ++i) {
    catalog->WaitForPatchingReady([&, i](bool ready) {
      std::lock_guard<std::mutex> lock(mutex);
      calls.emplace_back(i, ready);
    });
  }
  EXPECT_TRUE(calls.empty());
  catalog->SetPatchingState(State::kReady);
  EXPECT_EQ(calls, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, true}}));
  catalog->SetPatchingState(State::kFailed);
  EXPECT_EQ(calls.size(), 3U);
  EXPECT_TRUE(Drained(*catalog));
}

TEST_F(UlvoCatalogStateTest, SettledStatesAnswerAtOnceAndWaitersMayAskTheCatalog) {
  auto catalog = MakeUlvo();
  catalog->MarkLayerGroupUnpatchable("lg");
  struct Case {
    State state;
    bool ready;
  };
  for (const Case& c : {Case{State::kNotStarted, false}, Case{State::kFailed, false}, Case{State::kReady, true}}) {
    catalog->SetPatchingState(c.state);
    std::optional<bool> answer;
    bool patchable = true;
    catalog->WaitForPatchingReady([&](bool ready) {
      patchable = catalog->IsLayerGroupPatchable("lg");
      answer = ready;
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.ready);
    EXPECT_FALSE(patchable);
  }
  // The same from the thread that ends the set-up.
  catalog->SetPatchingState(State::kInitializing);
  bool other_patchable = false;
  catalog->WaitForPatchingReady([&](bool) { other_patchable = catalog->IsLayerGroupPatchable("other"); });
  catalog->SetPatchingState(State::kFailed);
  EXPECT_TRUE(other_patchable);
}

TEST_F(UlvoCatalogStateTest, DestroyingTheCatalogAnswersItsQueuedWaiters) {
  auto catalog = MakeUlvo();
  catalog->SetPatchingState(State::kInitializing);
  std::optional<bool> answer;
  catalog->WaitForPatchingReady([&](bool ready) { answer = ready; });
  std::vector<read::AggregatedDataResponse> tiles;
  catalog->JoinPatchJob(geo::TileKey(1, 1, 4), [&](read::AggregatedDataResponse response) {
    tiles.push_back(std::move(response));
  });
  catalogs_.clear();
  catalog.reset();
  // A cancelled wait reads as "go on", which the next step then refuses.
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(*answer);
  ASSERT_EQ(tiles.size(), 1U);
  ExpectCancelled(tiles[0].GetError());
}

// Let go of while its patch jobs have waiters, on a thread whose
// allocations are refused from each point on (for good, or for a shortage
// that passes): the destructor returns, and every waiter is answered once,
// cancelled.
TEST_F(UlvoCatalogStateTest, DestroyingTheCatalogWithNoMemoryAnswersEveryPatchJobWaiterOnce) {
  struct Answers {
    std::atomic<int> given{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> prefetches_failed{0};
    std::atomic<int> prefetches_succeeded{0};
  };
  struct Owner {
    std::shared_ptr<TestUlvoCatalog> catalog;
    std::shared_ptr<Answers> answers;
  };
  test::ExpectTeardownAnswersWithoutMemory<Owner>(
      [this] {
        Owner owner{MakeUlvo(), std::make_shared<Answers>()};
        catalogs_.clear();
        for (const geo::TileKey& root : {geo::TileKey(1, 1, 4), geo::TileKey(3, 5, 4)}) {
          for (int i = 0; i < 2; ++i) {
            owner.catalog->JoinPatchJob(root, [answers = owner.answers](read::AggregatedDataResponse response) {
              ++answers->given;
              if (!response.IsSuccessful() && response.GetError().GetErrorCode() == client::ErrorCode::kCancelled) {
                ++answers->cancelled;
              }
            });
          }
        }
        // A prefetch of one bundle waits for the job too.
        owner.catalog->JoinPatchJob(
            geo::TileKey(1, 1, 4),
            std::make_shared<UlvoCatalogPrefetchContext>(
                "lg", 1, 1,
                [answers = owner.answers](UlvoCatalogPrefetchContext::ResultsResponse response) {
                  ++(response.IsSuccessful() ? answers->prefetches_succeeded : answers->prefetches_failed);
                },
                nullptr, 100));
        return owner;
      },
      [](Owner& owner) { owner.catalog.reset(); },
      [](Owner& owner) {
        EXPECT_EQ(owner.catalog, nullptr);
        EXPECT_EQ(owner.answers->given, 4);
        EXPECT_EQ(owner.answers->cancelled, 4);
        // Answered once: with its bundle's cancelled result, or failed when
        // that result could not be kept.
        EXPECT_EQ(owner.answers->prefetches_failed + owner.answers->prefetches_succeeded, 1);
      });
}

// Going offline has taken a readiness waiter's token and is held before it
// runs it; meanwhile the patching becomes ready, the waiter is answered and
// its owner destroys the catalog. The late token must not reach the
// destroyed catalog: the answer's reset waits for the cancel to end.
TEST_F(UlvoCatalogStateTest, AWaiterAnsweredWhileItsCancelIsHeldOutlivesNoCancel) {
  test::CancelPauses pauses;
  auto catalog = MakeUlvo();
  catalog->SetPatchingState(State::kInitializing);
  std::optional<bool> answer;
  catalog->WaitForPatchingReady([&](bool ready) { answer = ready; });
  TestUlvoCatalog* held = catalog.get();
  std::thread offline([&] {
    test::CancelPauses::HoldCancelHere();
    held->SetOnline(false);
  });
  ASSERT_TRUE(pauses.token_taken.Wait());
  std::thread ready([&, owned = std::move(catalog)]() mutable {
    owned->SetPatchingState(State::kReady);
    catalogs_.clear();
    owned.reset();
    // Opened here only when the answer did not wait for the cancel.
    pauses.waiting_for_cancel.Open();
  });
  ASSERT_TRUE(pauses.waiting_for_cancel.Wait());
  pauses.release_cancel.Open();
  ready.join();
  offline.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(*answer);
}

TEST_F(UlvoCatalogStateTest, CompletingAPatchJobAnswersEveryWaiterOnce) {
  auto catalog = MakeUlvo();
  const geo::TileKey root(3, 5, 4);
  std::vector<read::AggregatedDataResponse> tiles;
  std::vector<UlvoCatalogPrefetchContext::ResultsResponse> prefetched;
  std::vector<read::PrefetchStatus> statuses;
  auto prefetch = std::make_shared<UlvoCatalogPrefetchContext>(
      "lg", 1, 1, [&](UlvoCatalogPrefetchContext::ResultsResponse response) { prefetched.push_back(response); },
      [&](read::PrefetchStatus status) { statuses.push_back(status); }, 100);
  const auto tile_waiter = [&](read::AggregatedDataResponse response) { tiles.push_back(std::move(response)); };
  EXPECT_TRUE(catalog->JoinPatchJob(root, tile_waiter));
  EXPECT_FALSE(catalog->JoinPatchJob(root, prefetch));
  EXPECT_FALSE(catalog->JoinPatchJob(root, tile_waiter));

  catalog->CompletePatchJob(geo::TileKey(0, 0, 1), UlvoCatalog::PatchJobResponse());  // no such job
  EXPECT_TRUE(tiles.empty());
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(3, 7);
  catalog->CompletePatchJob(root, bytes);
  catalog->CompletePatchJob(root, bytes);  // the job is gone

  ASSERT_EQ(tiles.size(), 2U);
  for (const auto& tile : tiles) {
    ASSERT_TRUE(tile.IsSuccessful());
    EXPECT_EQ(tile.GetResult().GetTile(), root);
    EXPECT_EQ(tile.GetResult().GetData(), bytes);
    EXPECT_EQ(tile.GetPayload().GetBytesDownloaded(), 0U);
  }
  ASSERT_EQ(prefetched.size(), 1U);
  ASSERT_TRUE(prefetched[0].IsSuccessful());
  ASSERT_EQ(prefetched[0].GetResult().size(), 1U);
  EXPECT_EQ(prefetched[0].GetResult()[0]->GetTileKey(), root);
  EXPECT_TRUE(prefetched[0].GetResult()[0]->IsSuccessful());
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().transferred_bytes, 0U);

  // A failed job hands every waiter the same error.
  catalog->JoinPatchJob(root, tile_waiter);
  catalog->CompletePatchJob(root, client::ApiError(client::ErrorCode::kNotFound, "gone"));
  ASSERT_EQ(tiles.size(), 3U);
  EXPECT_EQ(tiles[2].GetError().GetMessage(), "gone");
}

TEST_F(UlvoCatalogStateTest, RetrievingConfigurationsNeedsASourceCatalog) {
  PublishConfiguration({{"lg", {"Road-10"}}});
  auto catalog = MakeUlvo();
  using Response = UlvoCatalog::ConfigurationDataResponse;
  std::optional<std::pair<Response, Response>> answer;
  catalog->RetrieveLayerGroupConfigurations("lg", {}, [&](Response source, Response target) {
    answer.emplace(std::move(source), std::move(target));
  });
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->first.IsSuccessful());
  EXPECT_EQ(answer->first.GetError(), Error::kPreconditionFailed);
  EXPECT_FALSE(answer->second.IsSuccessful());
  EXPECT_EQ(answer->second.GetError(), Error::kNone);
  EXPECT_TRUE(service_.Requests("query").empty());

  // With an offline source whose configuration is not cached: the source
  // fails, the target is fetched, and both come in one answer.
  Catalog::CatalogSettings source_settings;
  source_settings.version = 6;
  auto source = std::make_shared<TestUlvoCatalog>(kCatalog, source_settings, settings_, false);
  catalog->SetSourceCatalog(source, 1);
  std::promise<std::pair<Response, Response>> joined;
  catalog->RetrieveLayerGroupConfigurations("lg", {}, [&](Response source_response, Response target_response) {
    joined.set_value({std::move(source_response), std::move(target_response)});
  });
  auto future = joined.get_future();
  const auto both = Take(future);
  EXPECT_FALSE(both.first.IsSuccessful());
  ASSERT_TRUE(both.second.IsSuccessful());
  ASSERT_NE(both.second.GetResult().layer_group_configuration, nullptr);
  EXPECT_TRUE(catalog->StoreBundlePatcher("lg", both.second.GetResult().layer_group_configuration,
                                          both.second.GetResult().layer_group_configuration));
  EXPECT_NE(catalog->GetBundlePatcher("lg"), nullptr);
  EXPECT_EQ(catalog->GetBundlePatcher("other"), nullptr);
  EXPECT_FALSE(catalog->StoreBundlePatcher("other", nullptr, both.second.GetResult().layer_group_configuration));
}

}  // namespace ulvo_state_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
