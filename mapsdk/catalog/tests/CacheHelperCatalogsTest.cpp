/*
 * Checks how catalogs created through the cache helper live and end. Before Lock, a catalog is
 * built from settings on the main cache; after Lock, it works on the cache that GetCache returns,
 * and a bare version number is accepted as well. ReleaseCatalog hands a catalog back, and the last
 * Release destroys those left over and warns about them. HeldScheduler keeps requests queued, so
 * that the last test can make a Release wait while the non-blockable cache is read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "mapsdk/catalog/NonBlockableCache.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/catalog/tests/CacheHelperFixture.h"
#include "platform/cache/KeyGenerator.h"
#include "tests/support/LogCapture.h"

namespace {
namespace cache_helper_catalogs_test {

using tesk::client::FetchOptions;
using tesk::quellan::datastore::CatalogSettings;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::NonBlockableCache;
using tesk::quellan::datastore::NonOwningPtr;
using tesk::quellan::datastore::UlvoCatalog;
using tesk::test::LogCapture;

constexpr char kFirst[] = "vkn:local:data::acct:first";
constexpr char kSecond[] = "vkn:local:data::acct:second";

/// Queues tasks until the test runs them, as a pool whose threads are busy.
class HeldScheduler : public tesk::thread::TaskScheduler {
 public:
  using TaskScheduler::EnqueueTask;
  // Tasks are kept in arrival order and the priority is ignored. Nothing runs here, so a request
  // stays unfinished until RunAll.
  void EnqueueTask(CallFuncType&& task, std::uint32_t /*priority*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }

  std::size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
  }

  void RunAll() {
    for (;;) {
      CallFuncType task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) {
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs without the lock, because a task may enqueue another one, and locking a std::mutex
      // twice from one thread is undefined behaviour. The loop picks up tasks added in this way.
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<CallFuncType> tasks_;
};

class CacheHelperCatalogsTest : public tesk::test::CacheHelperFixture {
 protected:
  static bool IsOnline(UlvoCatalog& catalog) {
    return catalog.ResolveFetchOption(FetchOptions::OnlineIfNotFound) == FetchOptions::OnlineIfNotFound;
  }

  // A catalog protects this key in the cache it works on, so the tests can see which cache that
  // is.
  static std::string LatestVersionKey(const char* vkn) {
    return tesk::cache::KeyGenerator::CreateLatestVersionKey(vkn);
  }
};

TEST_F(CacheHelperCatalogsTest, TheLockNeedingFormRefusesWhileUnlocked) {
  LogCapture log;
  EXPECT_FALSE(helper_->CreateCatalog(kFirst, 42));
  EXPECT_TRUE(log.Contains(std::string("[ERROR] CacheHelper - Lock is required for CreateCatalog, vkn='") + kFirst +
                           "', version=42"));
}

TEST_F(CacheHelperCatalogsTest, CatalogsUseTheCacheInUseAndNeverExpire) {
  CatalogSettings settings;
  settings.version = 3;
  settings.default_cache_expiration = 60;
  auto unlocked = helper_->CreateCatalog(kFirst, settings);
  ASSERT_TRUE(unlocked);
  EXPECT_EQ(unlocked->GetVersion(), 3);
  EXPECT_TRUE(main_->IsProtected(LatestVersionKey(kFirst)));
  // The 60 from the settings is overridden, so data that this catalog stores does not expire.
  EXPECT_EQ(unlocked->GetSettings().default_cache_expiration, CatalogSettings::kNoExpiration);

  // From here the helper works on another cache, as the checks below show: the key of kSecond is
  // protected there and not in main_.
  ASSERT_EQ(helper_->Lock(), Error::kNone);
  auto locked = helper_->CreateCatalog(kSecond, 9);
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->GetVersion(), 9);
  EXPECT_TRUE(helper_->GetCache()->IsProtected(LatestVersionKey(kSecond)));
  EXPECT_FALSE(main_->IsProtected(LatestVersionKey(kSecond)));

  LogCapture log;
  helper_->ReleaseCatalog(locked);
  helper_->ReleaseCatalog(unlocked);
  EXPECT_FALSE(locked);
  EXPECT_FALSE(unlocked);
  helper_->ReleaseCatalog(locked);
  helper_->Release();
  EXPECT_FALSE(log.Contains("Catalog was not properly released"));
}

TEST_F(CacheHelperCatalogsTest, TheLastReleaseDestroysCatalogsNeverHandedBackInCreationOrder) {
  ASSERT_EQ(helper_->Lock(), Error::kNone);
  ASSERT_TRUE(helper_->CreateCatalog(kFirst, 5));
  CatalogSettings unversioned;
  ASSERT_TRUE(helper_->CreateCatalog(kSecond, unversioned));
  LogCapture log;
  helper_->Release();
  std::vector<std::string> lines;
  // The address in the line varies, so it is matched as hex digits. The version may be negative,
  // because a catalog without one is logged as -1.
  const std::regex pattern(R"(\[WARN\] CacheHelper - ReleaseCache\(0x[0-9a-f]+\) )"
                           R"(Catalog was not properly released, vkn=(.*), version=(-?\d+)$)");
  for (const auto& line : log.Lines()) {
    std::smatch match;
    if (std::regex_search(line, match, pattern)) {
      lines.push_back(match[1].str() + "@" + match[2].str());
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(kFirst) + "@5", std::string(kSecond) + "@-1"}));
  EXPECT_FALSE(helper_->IsLocked());
}

TEST_F(CacheHelperCatalogsTest, GoingOfflineReachesHeldAndLaterCatalogs) {
  CatalogSettings settings;
  auto before = helper_->CreateCatalog(kFirst, settings);
  ASSERT_TRUE(before);
  EXPECT_TRUE(IsOnline(*before));
  // The online state is not a snapshot taken at creation: the catalog in before changes although
  // it already exists, and the one in after starts offline.
  helper_->SetOnline(false);
  EXPECT_FALSE(IsOnline(*before));
  auto after = helper_->CreateCatalog(kSecond, settings);
  ASSERT_TRUE(after);
  EXPECT_FALSE(IsOnline(*after));
  helper_->SetOnline(true);
  EXPECT_TRUE(IsOnline(*before));
  EXPECT_TRUE(IsOnline(*after));
  helper_->ReleaseCatalog(before);
  helper_->ReleaseCatalog(after);
}

// The last Release waits for the requests of a catalog left in the helper.
// When those requests can only finish after a read of the non-blockable
// cache (the pool's threads are busy with such reads), that read must not
// wait for the Release.
TEST_F(CacheHelperCatalogsTest, ReadsGoOnWhileTheLastReleaseWaitsForLeftoverCatalogs) {
  auto scheduler = std::make_shared<HeldScheduler>();
  settings_.task_scheduler = scheduler;
  NonBlockableCache reader(main_.get(), helper_.get());
  PutProtected("key", "protected");

  ASSERT_EQ(helper_->Lock(), Error::kNone);
  auto catalog = helper_->CreateCatalog(kFirst, 1);
  ASSERT_TRUE(catalog);
  std::promise<bool> answered;
  catalog->GetData("layer", std::string("1"), std::nullopt, FetchOptions::CacheOnly, std::nullopt,
                   tesk::client::CancellationContext(),
                   [&answered](tesk::dataservice::read::DataResponse) { answered.set_value(true); });
  ASSERT_EQ(scheduler->Size(), 1u);

  LogCapture log;
  auto release = std::async(std::launch::async, [this] { helper_->Release(); });
  // The warning shows that Release has reached the leftover catalog. Starting the read earlier
  // could let it finish before the wait begins. The capture is set up before the thread starts so
  // that the line is not missed.
  ASSERT_FALSE(log.WaitForLine([](const std::string& line) {
                    return line.find("Catalog was not properly released") != std::string::npos;
                  }).empty());
  // Plays a pool thread: the read comes first and the queued request after it. If the read waited
  // for Release, and Release for the request, neither could go on.
  auto pool_thread = std::async(std::launch::async, [&reader, &scheduler] {
    const auto value = reader.Get("key");
    scheduler->RunAll();
    return value;
  });
  const bool read_in_time = pool_thread.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // The futures of std::async join in their destructors, so without this run the failed assertion
  // below would leave the test hanging.
  if (!read_in_time) {
    scheduler->RunAll();  // Frees the release so that the test ends.
  }
  ASSERT_TRUE(read_in_time);
  EXPECT_EQ(Text(pool_thread.get()), "protected");
  ASSERT_EQ(release.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A wait of zero is enough, since Release returns after the request was answered.
  EXPECT_EQ(answered.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(helper_->IsLocked());
  EXPECT_EQ(Text(main_->Get("key")), "protected");
}

}  // namespace cache_helper_catalogs_test
}  // namespace
