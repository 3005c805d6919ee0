#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "mapsdk/catalog/Catalog.h"
#include "platform/cache/DefaultCache.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/Gate.h"
#include "tests/support/LoopbackDataService.h"
#include "tests/support/TempDirectory.h"

namespace tesk::quellan::datastore::catalog_test {

/// A catalog whose registry a test can count and drive.
class InspectableCatalog : public Catalog {
 public:
  using Catalog::Catalog;
  using Catalog::GetPendingContexts;
};

/// A catalog on the loopback data service, reading through a default cache
/// in a temporary directory, without retries; reader tasks on a pool.
class CatalogFixture : public ::testing::Test {
 protected:
  static constexpr char kCatalog[] = "vkn:local:data::acct:roads";
  static constexpr char kBlobPath[] = "/blob/v1/layers/L/data/h";
  static constexpr char kPartitionsPath[] = "/metadata/v1/layers/L/partitions";

  CatalogFixture() {
    cache::CacheSettings cache_settings;
    cache_settings.disk_path_mutable = temp_.Join("mutable");
    cache_ = std::make_shared<cache::DefaultCache>(cache_settings);
    EXPECT_EQ(cache_->Open(), cache::DefaultCache::OpenResult::Success);
    settings_ = service_.Settings(network_);
    settings_.cache = cache_;
    settings_.retry_settings.max_attempts = 0;
    settings_.task_scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(2);
    service_.SetBlob("L", "h", "blob-bytes");
  }

  ~CatalogFixture() override { hold_->Open(); }

  std::unique_ptr<InspectableCatalog> MakeCatalog(std::optional<std::int64_t> version = 7, bool online = true) {
    Catalog::CatalogSettings settings;
    settings.version = version;
    return std::make_unique<InspectableCatalog>(kCatalog, settings, settings_, online);
  }

  /// Holds the next answer of `path` until hold_ opens.
  void Hold(const std::string& path) { service_.ScriptHeld(path, test::LoopbackAnswer(503), hold_); }

  /// Waits for a future's answer, failing the test after 10 s.
  template <typename T>
  static T Take(std::future<T>& future) {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  template <typename Response>
  static std::function<void(Response)> Into(std::promise<Response>& promise) {
    return [&promise](Response response) { promise.set_value(std::move(response)); };
  }

  /// Whether the catalog's registry empties within 10 s: a request is
  /// removed only after its callback has returned.
  static bool Drained(InspectableCatalog& catalog) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (catalog.GetPendingContexts().GetContextCount() != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  static void ExpectCancelled(const client::ApiError& error) {
    EXPECT_EQ(error.GetErrorCode(), client::ErrorCode::kCancelled);
    EXPECT_EQ(error.GetHttpStatus(), -5);
    EXPECT_EQ(error.GetMessage(), "Cancelled");
  }

  test::TempDirectory temp_;
  std::shared_ptr<http::Network> network_ = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(4);
  test::LoopbackDataService service_{kCatalog};
  std::shared_ptr<test::Gate> hold_ = std::make_shared<test::Gate>();
  std::shared_ptr<cache::DefaultCache> cache_;
  client::TeskClientSettings settings_;
};

}  // namespace tesk::quellan::datastore::catalog_test
