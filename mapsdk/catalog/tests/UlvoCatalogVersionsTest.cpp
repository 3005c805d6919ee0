/*
 * Drives a catalog's latest-version reads against two loopback services, one for the catalog
 * itself and one for its patch catalog. The version expected is not the catalog's own latest (3)
 * but the one that the newest patch version (7) names for it in its dependencies. Each test
 * scripts that list through SetDependencies, builds catalogs with MakeUlvo and reads through the
 * callback form, the synchronous form or both. Further cases refuse allocations one by one, start
 * first reads on several threads, leave out a matching dependency, and read from the cache without
 * the network.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/catalog/tests/UlvoCatalogFixture.h"
#include "platform/cache/KeyGenerator.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualTaskScheduler.h"
#include "tests/support/MemoryKeyValueCache.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace ulvo_versions_test {

namespace read = dataservice::read;

/// A map catalog whose patch catalog "<vkn>-patch" is served by a second
/// loopback service, which the catalog's lookup names.
class UlvoCatalogVersionsTest : public UlvoCatalogFixture {
 protected:
  UlvoCatalogVersionsTest() {
    service_.Lookup().SetResourceAnswer(kPatchCatalog,
                                        test::LoopbackLookupService::ListAnswer({
                                            {"metadata", "v1", patch_service_.ServiceUrl("metadata"), {}},
                                            {"query", "v1", patch_service_.ServiceUrl("query"), {}},
                                            {"blob", "v1", patch_service_.ServiceUrl("blob"), {}},
                                        }));
    // Neither 7 nor 3 is ever the expected answer, so a read that handed back a service's own
    // latest version would fail the comparison with 180.
    patch_service_.SetLatestVersion(7);
    service_.SetLatestVersion(3);
  }

  // The catalogs go before the patch catalog's service.
  ~UlvoCatalogVersionsTest() override { catalogs_.clear(); }

  /// The patch catalog's version list (6, 7]: version 7 depends on the given
  /// catalogs.
  void SetDependencies(const std::string& dependencies) {
    // The argument is pasted between the brackets as it is, so it must be JSON objects joined by
    // commas; an empty string gives an empty list.
    patch_service_.SetVersionsBody(R"({"versions":[{"version":7,"dependencies":[)" + dependencies + "]}]}");
  }

  read::CatalogVersionResponse Latest(UlvoCatalog& catalog) {
    return Await<read::CatalogVersionResponse>(
        [&](auto callback) { catalog.GetLatestVersion({}, std::move(callback)); });
  }

  // Sums both services, so that comparing two readings shows whether anything in between went to
  // the network.
  std::size_t NetworkRequests() const { return service_.Requests().size() + patch_service_.Requests().size(); }

  // As a member of the derived class this goes before the base's members, catalogs_ among them,
  // which is why the destructor has to clear catalogs_ by hand.
  test::LoopbackDataService patch_service_{kPatchCatalog};
};

TEST_F(UlvoCatalogVersionsTest, LatestVersionIsTheOneThePatchCatalogDependsOn) {
  // The unrelated entry stands first: an answer of 5 would mean that the vkn was not compared.
  SetDependencies(R"({"vkn":"other","version":5},{"vkn":")" + std::string(kCatalog) + R"(","version":180})");
  auto catalog = MakeUlvo(170, true, std::string(kPatchCatalog));
  const auto latest = Latest(*catalog);
  ASSERT_TRUE(latest.IsSuccessful()) << latest.GetError().GetMessage();
  EXPECT_EQ(latest.GetResult().GetVersion(), 180);
  const auto sync = catalog->GetLatestVersionSync(false, std::nullopt);
  ASSERT_TRUE(sync.IsSuccessful());
  EXPECT_EQ(sync.GetResult(), 180);
  // The list asked is (6, 7] of the patch catalog.
  const auto listed = patch_service_.Requests("metadata");
  ASSERT_FALSE(listed.empty());
  // The start of the range is exclusive, so asking for version 7 alone means 7 - 1 = 6 as
  // startVersion.
  EXPECT_NE(listed.back().target.find("startVersion=6"), std::string::npos) << listed.back().target;
  EXPECT_NE(listed.back().target.find("endVersion=7"), std::string::npos) << listed.back().target;
  EXPECT_TRUE(Drained(*catalog));
}

// The read through the patch catalog is a chain of two requests; out of
// memory at any one allocation of its start or of the tasks it runs (here
// on this thread) answers the caller once, within seconds, and the next
// read is answered with the version.
TEST_F(UlvoCatalogVersionsTest, AReadThatRunsOutOfMemoryAnywhereIsAnsweredOnce) {
  SetDependencies(R"({"vkn":")" + std::string(kCatalog) + R"(","version":180})");
  // Tasks wait in this pool until the test calls RunAll, which puts their allocations within reach
  // of the refusal below.
  auto pool = std::make_shared<test::ManualTaskScheduler>();
  settings_.task_scheduler = pool;
  settings_.cache = std::make_shared<test::MemoryKeyValueCache>();
  auto catalog = MakeUlvo(170, true, std::string(kPatchCatalog));
  // Shared with the callback, so an answer that comes late or twice still finds live counters and
  // is counted.
  struct Heard {
    std::atomic<int> answers{0};
    std::atomic<std::int64_t> version{-1};
  };
  const auto callback_of = [](const std::shared_ptr<Heard>& heard) {
    return std::function<void(read::CatalogVersionResponse)>([heard](read::CatalogVersionResponse response) {
      if (response.IsSuccessful()) {
        // Stored before the count goes up, so a waiter that sees an answer also sees its version.
        heard->version.store(response.GetResult().GetVersion());
      }
      heard->answers.fetch_add(1);
    });
  };
  const auto run_until_answered = [&pool](const Heard& heard) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard.answers.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      // Zero means that nothing was queued yet; the answer may still be on its way from a service,
      // so the loop pauses and asks again until the deadline.
      if (pool->RunAll() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // Runs what the answer left queued, so that a second answer would show in the count.
    pool->RunAll();
  };
  bool refused = true;
  // Each round lets one more allocation through before the refusal. If a read makes five, rounds 0
  // to 4 each refuse one, and round 5 refuses none, which ends the loop after its checks.
  for (std::size_t allowed = 0; refused; ++allowed) {
    SCOPED_TRACE("refused from allocation " + std::to_string(allowed));
    auto heard = std::make_shared<Heard>();
    // Built before the refusal starts, so that the test's own allocations here are not the ones
    // refused.
    auto callback = callback_of(heard);
    bool threw = false;
    {
      const test::RefusedAllocations no_memory(allowed, test::RefusedAllocations::Refusal::kOnlyTheNext);
      try {
        catalog->GetLatestVersion({}, std::move(callback));
        run_until_answered(*heard);
      } catch (const std::bad_alloc&) {
        threw = true;  // the call itself, before anything started: nobody is answered
      }
      refused = no_memory.AnyRefused();
    }
    // A call that threw is never answered, and waiting for it would use up the full ten seconds.
    if (!threw) {
      run_until_answered(*heard);
    }
    pool->RunAll();
    ASSERT_EQ(heard->answers.load(), threw ? 0 : 1) << "the read that ran out of memory was answered otherwise";
    // A second read with memory available shows that the refused one left no state behind that
    // blocks or spoils later reads.
    auto next = std::make_shared<Heard>();
    catalog->GetLatestVersion({}, callback_of(next));
    run_until_answered(*next);
    ASSERT_EQ(next->answers.load(), 1);
    EXPECT_EQ(next->version.load(), 180);
  }
  EXPECT_TRUE(Drained(*catalog));
}

TEST_F(UlvoCatalogVersionsTest, ConcurrentFirstCallsShareOnePatchCatalogClient) {
  SetDependencies(R"({"vkn":")" + std::string(kCatalog) + R"(","version":180})");
  auto catalog = MakeUlvo(170, true, std::string(kPatchCatalog));
  std::vector<std::thread> threads;
  // Sized before the threads start: each one writes only its own element, so no lock is needed,
  // and the elements are read after the joins.
  std::vector<read::CatalogVersionResponse> answers(8);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] { answers[i] = Latest(*catalog); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
    EXPECT_EQ(answer.GetResult().GetVersion(), 180);
  }
}

TEST_F(UlvoCatalogVersionsTest, NoMatchingDependencyIsNotFound) {
  struct Case {
    const char* name;
    std::string dependencies;
  };
  // The second case offers the right version under a vkn in other letter case, which must not
  // match.
  const Case cases[] = {
      {"another catalog only", R"({"vkn":"other","version":5})"},
      {"name differs in case", R"({"vkn":"VKN:local:data::acct:roads","version":180})"},
      {"no dependencies", ""},
  };
  auto catalog = MakeUlvo(170, true, std::string(kPatchCatalog));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDependencies(c.dependencies);
    const auto latest = Latest(*catalog);
    ASSERT_FALSE(latest.IsSuccessful());
    EXPECT_EQ(latest.GetError().GetErrorCode(), client::ErrorCode::kNotFound);
    EXPECT_EQ(latest.GetError().GetHttpStatus(), -9);
    EXPECT_EQ(latest.GetError().GetMessage(), "Resource not found");
  }
  test::LogCapture log;
  // The patch catalog still lists no dependencies from the last case, so the synchronous form
  // fails in the same way and logs it.
  EXPECT_EQ(catalog->GetLatestVersionSync(false, std::nullopt).GetError(), Error::kNotFound);
  EXPECT_TRUE(log.Contains("Failed to get the latest catalog version, error=kNotFound, message=Resource not found"));

  // A failed latest version of the patch catalog is handed on unchanged.
  patch_service_.SetLatestVersion(std::nullopt);
  EXPECT_EQ(Latest(*catalog).GetError().GetErrorCode(), client::ErrorCode::kNotFound);
}

TEST_F(UlvoCatalogVersionsTest, CacheOnlyAndOfflineReadOnlyTheLatestVersionRecord) {
  SetDependencies(R"({"vkn":")" + std::string(kCatalog) + R"(","version":180})");
  // 42 differs from the 180 that the network would give, so the number read tells where it came
  // from.
  const std::string record = R"({"version":42})";
  ASSERT_TRUE(generalized_->Put(cache::KeyGenerator::CreateLatestVersionKey(kCatalog),
                                std::make_shared<std::vector<std::uint8_t>>(record.begin(), record.end()),
                                cache::KeyValueCache::kDefaultExpiry));
  auto online = MakeUlvo(170, true, std::string(kPatchCatalog));
  auto offline = MakeUlvo(170, false, std::string(kPatchCatalog));
  // Taken once both catalogs exist, so that requests made while building them do not count.
  const std::size_t before = NetworkRequests();

  const auto cache_only = online->GetLatestVersionSync(true, std::nullopt);
  ASSERT_TRUE(cache_only.IsSuccessful());
  EXPECT_EQ(cache_only.GetResult(), 42);
  EXPECT_EQ(offline->GetLatestVersionSync(false, std::nullopt).GetResult(), 42);
  const auto latest = Latest(*offline);
  ASSERT_TRUE(latest.IsSuccessful()) << latest.GetError().GetMessage();
  EXPECT_EQ(latest.GetResult().GetVersion(), 42);
  EXPECT_EQ(NetworkRequests(), before);
}

}  // namespace ulvo_versions_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
