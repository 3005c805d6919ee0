#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/catalog/tests/CatalogPublishing.h"
#include "mapsdk/catalog/tests/ProtectedEnvCatalogManager.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "platform/cache/KeyGenerator.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/LoopbackDataService.h"
#include "tests/support/TempDirectory.h"

namespace tesk::quellan::datastore::catalog_manager_test {

/// Catalog managers over a generalized cache in a temporary directory
/// ("mutable" and "protected"), reading from the loopback data service
/// without retries. Values in the cache are texts.
class CatalogManagerFixture : public ::testing::Test {
 protected:
  static constexpr char kCatalog[] = "vkn:local:data::acct:roads";
  static constexpr char kOther[] = "vkn:local:data::acct:rails";

  CatalogManagerFixture() {
    const client::TeskClientSettings client_settings = service_.Settings(network_);
    settings_.network = network_;
    settings_.task_scheduler = scheduler_;
    settings_.lookup_endpoint_provider = client_settings.lookup_endpoint_provider;
    settings_.retry_settings = client_settings.retry_settings;
    settings_.retry_settings.max_attempts = 0;
    settings_.cache_settings.disk_path_mutable = temp_.Join("mutable");
    settings_.cache_settings.disk_path_protected = temp_.Join("protected");
  }

  /// A manager whose caches are created (kNone expected); `folder` names
  /// cache folders of its own, beside the default ones. With
  /// `protected_env_` set, the protected cache its jobs open runs over it.
  std::unique_ptr<CatalogManager> MakeManager(const std::string& folder = "") {
    DataStoreServerSettings settings = settings_;
    if (!folder.empty()) {
      settings.cache_settings.disk_path_mutable = temp_.Join(folder + "/mutable");
      settings.cache_settings.disk_path_protected = temp_.Join(folder + "/protected");
    }
    std::unique_ptr<CatalogManager> manager =
        protected_env_ != nullptr ? std::make_unique<test::ProtectedEnvCatalogManager>(std::move(settings), protected_env_)
                                  : std::make_unique<CatalogManager>(std::move(settings));
    EXPECT_EQ(manager->CreateCaches(), Error::kNone);
    return manager;
  }

  static AddCatalogSettings At(std::optional<std::int64_t> version = std::nullopt) {
    AddCatalogSettings settings;
    settings.version = version;
    return settings;
  }

  static CatalogHandle Add(CatalogManager& manager, const std::string& vkn, std::int64_t version,
                           const AddCatalogSettings& settings = At()) {
    const auto added = manager.AddCatalogAndUpdatePreviousVersion(vkn, settings, version);
    EXPECT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
    return added.GetResult();
  }

  static cache::SharedBytes Bytes(const std::string& text) {
    return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
  }

  static std::string Text(const cache::SharedBytes& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<null>");
  }

  /// Stores `version` as the catalog's cached latest version.
  static void PutLatestVersion(GeneralizedCache& cache, const std::string& vkn, std::int64_t version) {
    ASSERT_TRUE(cache.Put(cache::KeyGenerator::CreateLatestVersionKey(vkn),
                          Bytes(R"({"version":)" + std::to_string(version) + "}"),
                          cache::KeyValueCache::kDefaultExpiry));
  }

  static std::string PreviousVersionKey(const std::string& vkn) { return vkn + "::previousVersion"; }

  /// Publishes a catalog configuration with one layer group of one layer,
  /// and its layer descriptors.
  void PublishConfiguration(const std::string& group) {
    namespace proto = com::varnok::platform::schema::quellan::v1::configuration;
    proto::Configuration configuration;
    (*(*configuration.mutable_layer_groups())[group].mutable_layers_extended())["L-5"].set_layer_bitset_index(1);
    catalog_test::PublishConfiguration(service_, configuration);
  }

  /// Publishes the bundle index of `group` with the given roots.
  void PublishIndex(const std::string& group, const std::vector<std::uint64_t>& roots) {
    catalog_test::PublishIndex(service_, group, roots);
  }

  void Publish(const std::string& layer, const std::string& partition, const std::string& handle,
               const std::string& bytes) {
    catalog_test::PublishPartition(service_, layer, partition, handle, bytes);
  }

  /// Waits for a future's answer, failing the test after 10 s.
  template <typename T>
  static T Take(std::future<T>& future) {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within 10 s";
      std::abort();
    }
    return future.get();
  }

  test::TempDirectory temp_;
  // A cancelled request keeps its network slot until the network's own
  // thread has torn it down, after its caller was answered: a step rerun at
  // once after a pause needs room beside the requests still going away.
  std::shared_ptr<http::Network> network_ = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(16);
  std::shared_ptr<thread::TaskScheduler> scheduler_ = std::make_shared<thread::ThreadPoolTaskScheduler>(2);
  test::LoopbackDataService service_{kCatalog};
  DataStoreServerSettings settings_;
  /// Not owned; when set, it must outlive the managers made.
  leveldb::Env* protected_env_ = nullptr;
};

}  // namespace tesk::quellan::datastore::catalog_manager_test
