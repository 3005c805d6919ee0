#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

#include "mapsdk/datastore/common/AddCatalogSettings.h"
#include "mapsdk/datastore/common/DataStoreServerSettings.h"
#include "mapsdk/datastore/common/NetworkAdapter.h"
#include "mapsdk/datastore/common/PreparedServerSettings.h"
#include "platform/core/http/NetworkFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"

namespace {
namespace settings_test {

using tesk::quellan::datastore::AddCatalogSettings;
using tesk::quellan::datastore::DataStoreServerSettings;
using tesk::quellan::datastore::NetworkAdapter;
using tesk::quellan::datastore::PrepareSettings;

/// Counts the tasks that have started and holds them until released, so a
/// test sees how many run at once.
class TaskTurnstile {
 public:
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++started_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
  }
  bool WaitForStarted(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return started_ >= count; });
  }
  void Release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool released_ = false;
};

TEST(DataStoreServerSettingsTest, Defaults) {
  const DataStoreServerSettings settings;
  EXPECT_EQ(settings.assets_cache_size, 67108864u);
  EXPECT_FALSE(settings.compatibility_mode);
  EXPECT_TRUE(settings.optimized_cache_flag);
  EXPECT_FALSE(settings.network);
  EXPECT_FALSE(settings.task_scheduler);
  EXPECT_FALSE(settings.decoder);
  EXPECT_FALSE(settings.proxy_settings);
  EXPECT_FALSE(settings.political_view_iso_id);
  EXPECT_TRUE(settings.lookup_endpoint_provider);
  EXPECT_FALSE(settings.catalog_endpoint_provider);
  EXPECT_FALSE(settings.cache_settings.disk_path_mutable);
  EXPECT_FALSE(settings.cache_settings.disk_path_protected);

  const AddCatalogSettings catalog;
  EXPECT_FALSE(catalog.version);
  EXPECT_FALSE(catalog.prewarm_catalog);
  EXPECT_EQ(catalog.default_cache_expiration, std::numeric_limits<std::int64_t>::max());
}

TEST(PrepareSettingsTest, KeepsTheCallersPartsAndWrapsTheNetwork) {
  DataStoreServerSettings settings;
  const auto network = tesk::http::CreateDefaultNetwork({2, "", "", ""});
  const auto scheduler = std::make_shared<tesk::thread::ThreadPoolTaskScheduler>(1);
  settings.network = network;
  settings.task_scheduler = scheduler;
  settings.political_view_iso_id = "ARG";
  settings.compatibility_mode = true;

  const auto prepared = PrepareSettings(settings);

  EXPECT_EQ(prepared.task_scheduler, scheduler);
  ASSERT_TRUE(prepared.server_task_scheduler);
  EXPECT_NE(prepared.server_task_scheduler, scheduler);
  EXPECT_NE(dynamic_cast<tesk::thread::ThreadPoolTaskScheduler*>(prepared.server_task_scheduler.get()), nullptr);
  ASSERT_TRUE(prepared.network);
  EXPECT_NE(prepared.network, network);
  EXPECT_NE(dynamic_cast<NetworkAdapter*>(prepared.network.get()), nullptr);
  EXPECT_EQ(prepared.political_view_iso_id, "ARG");
  EXPECT_TRUE(prepared.compatibility_mode);
  // The caller's record is untouched.
  EXPECT_EQ(settings.network, network);

  DataStoreServerSettings without_network;
  const auto prepared_without = PrepareSettings(without_network);
  EXPECT_FALSE(prepared_without.network);
  EXPECT_FALSE(prepared_without.task_scheduler);
  EXPECT_TRUE(prepared_without.server_task_scheduler);
}

TEST(PrepareSettingsTest, ServerSchedulerRunsTwoTasksAtOnce) {
  TaskTurnstile turnstile;
  const auto prepared = PrepareSettings(DataStoreServerSettings{});
  for (int i = 0; i < 3; ++i) {
    prepared.server_task_scheduler->EnqueueTask([&turnstile] { turnstile.Arrive(); });
  }
  EXPECT_TRUE(turnstile.WaitForStarted(2, std::chrono::seconds(10)));
  EXPECT_FALSE(turnstile.WaitForStarted(3, std::chrono::milliseconds(50)));
  turnstile.Release();
  EXPECT_TRUE(turnstile.WaitForStarted(3, std::chrono::seconds(10)));
}

}  // namespace settings_test
}  // namespace
