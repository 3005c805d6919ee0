/*
 * Sets up what a test of one layer needs: a loopback service, a network handler, an opened cache
 * on disk and a lookup client, tied together by one settings object. The constructor opens the
 * cache before putting it into `settings_`, and builds `lookup_` last from the finished settings.
 * Tests can then compare what a read returned with what it left under the layer's keys in the
 * cache.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "platform/cache/DefaultCache.h"
#include "platform/cache/KeyGenerator.h"
#include "platform/core/client/ApiLookupClient.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/dataservice/read/repositories/NamedMutexStorage.h"
#include "tests/support/LoopbackDataService.h"
#include "tests/support/TempDirectory.h"

namespace tesk::dataservice::read {

/// A layer "L" of a catalog on the loopback data service, read through a
/// default cache in a temporary directory, without retries.
class LayerFixture : public ::testing::Test {
 protected:
  static constexpr char kCatalog[] = "vkn:local:data::acct:roads";
  static constexpr char kLayer[] = "L";

  LayerFixture() {
    cache_ = OpenCache(CacheSettings());
    settings_ = service_.Settings(network_);
    settings_.cache = cache_;
    // A failed answer is then seen as it came, and request counts are not raised by retries.
    settings_.retry_settings.max_attempts = 0;
    lookup_ = std::make_shared<client::ApiLookupClient>(catalog_, settings_);
  }

  cache::CacheSettings CacheSettings() const {
    cache::CacheSettings settings;
    settings.disk_path_mutable = temp_.Join("mutable");
    return settings;
  }

  // The check does not stop the test, as a fatal assertion needs a function that returns void; a
  // cache that failed to open is still returned.
  static std::shared_ptr<cache::DefaultCache> OpenCache(const cache::CacheSettings& settings) {
    auto cache = std::make_shared<cache::DefaultCache>(settings);
    EXPECT_EQ(cache->Open(), cache::DefaultCache::OpenResult::Success);
    return cache;
  }

  /// Replaces the cache with one that refuses every write of a blob.
  void UseFullCache() {
    // Both references held here go before the new cache opens. `lookup_` is not rebuilt, so it
    // stays the client made from the earlier settings.
    cache_.reset();
    settings_.cache.reset();
    auto settings = CacheSettings();
    // A directory of its own keeps records already written under "mutable" out of the new cache.
    settings.disk_path_mutable = temp_.Join("full");
    settings.eviction_policy = cache::kEvictionNone;
    settings.max_disk_storage = 64;
    cache_ = OpenCache(settings);
    settings_.cache = cache_;
  }

  /// The stored bytes of `key` as text, or "<none>".
  std::string Stored(const std::string& key) const {
    // A failed read and an empty result look alike here, while a stored blob of no bytes gives an
    // empty string.
    const auto read = cache_->Read(key);
    if (!read.IsSuccessful() || !read.GetResult()) {
      return "<none>";
    }
    return std::string(read.GetResult()->begin(), read.GetResult()->end());
  }

  static std::string Text(const std::shared_ptr<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<null>";
  }

  static test::LoopbackDataService::Partition Part(std::string id, std::string handle,
                                                   std::optional<std::int64_t> data_size = std::nullopt) {
    test::LoopbackDataService::Partition partition;
    partition.id = std::move(id);
    partition.data_handle = std::move(handle);
    partition.data_size = data_size;
    return partition;
  }

  std::string PartitionKey(const std::string& id, std::int64_t version) const {
    return cache::KeyGenerator::CreatePartitionKey(kCatalog, kLayer, id, version);
  }
  // The key takes no version, unlike a partition's key, so one data record serves a handle in
  // whatever version names it.
  std::string DataKey(const std::string& handle) const {
    return cache::KeyGenerator::CreateDataHandleKey(kCatalog, kLayer, handle);
  }

  // Members are destroyed in reverse order, so the directory must stay declared before `cache_`,
  // whose files lie in it.
  test::TempDirectory temp_;
  std::shared_ptr<http::Network> network_ = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(4);
  test::LoopbackDataService service_{kCatalog};
  std::shared_ptr<cache::DefaultCache> cache_;
  client::VKN catalog_{kCatalog};
  client::TeskClientSettings settings_;
  std::shared_ptr<client::ApiLookupClient> lookup_;
  repository::NamedMutexStorage mutex_storage_;
};

}  // namespace tesk::dataservice::read
