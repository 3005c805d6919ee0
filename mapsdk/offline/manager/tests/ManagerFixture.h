#pragma once

// Offline-regions managers over a real catalog manager and its caches in a
// temporary folder. Two catalogs, each on its own loopback data service:
// kCatalog (the master) and kOther, both at version 7, both publishing layer
// group "A" with a small map package of regions given by the test (id,
// parent, political-view lists). Journals, backups and offline versions are
// written through the catalog manager's cache helper, as jobs write them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/LinkedCatalogsStorage.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/catalog/tests/CatalogManagerFixture.h"
#include "mapsdk/datastore/common/PreparedServerSettings.h"
#include "mapsdk/offline/journal/Loader.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualTaskScheduler.h"

namespace tesk::quellan::datastore::manager_test {

namespace proto = com::varnok::platform::schema::quellan::v1::configuration;

/// One region of a published map package.
struct PackageRegion {
  std::uint64_t id = 0;
  std::uint64_t parent_id = 0;
  std::vector<std::string> political_view_ids;
  std::vector<std::string> political_view_id_exceptions;
};

/// Answers of one asynchronous request, with a wait.
template <typename Response>
class Answers {
 public:
  std::function<void(Response)> Callback() {
    return [this](Response response) {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(response));
      if (answers_.size() == 1) {
        first_.set_value();
      }
    };
  }
  Response Wait() {
    auto future = first_.get_future();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within 20 s";
      std::abort();
    }
    std::lock_guard lock(mutex_);
    return answers_.front();
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Response> answers_;
  std::promise<void> first_;
};

class ManagerFixture : public catalog_manager_test::CatalogManagerFixture {
 protected:
  ManagerFixture() {
    service_.Lookup().SetResourceAnswer(kOther, test::LoopbackLookupService::ListAnswer({
                                                    {"metadata", "v1", other_.ServiceUrl("metadata"), {}},
                                                    {"query", "v1", other_.ServiceUrl("query"), {}},
                                                    {"blob", "v1", other_.ServiceUrl("blob"), {}},
                                                }));
  }

  ~ManagerFixture() override {
    if (manager_) {
      manager_->CancelAll();
    }
    manager_.reset();
    catalogs_.reset();
  }

  /// Publishes group "A" and a map package of `regions` on `service`.
  static void Publish(test::LoopbackDataService& service, const std::vector<PackageRegion>& regions) {
    proto::Configuration configuration;
    (*(*configuration.mutable_layer_groups())["A"].mutable_layers_extended())["L-5"].set_layer_bitset_index(1);
    catalog_test::PublishConfiguration(service, configuration);
    catalog_test::PublishIndex(service, "A", {geo::TileKey(0, 0, 4).ToQuadKey64()});
    proto::Configuration record;
    auto* packages = record.mutable_map_packages();
    packages->add_layer_groups("A");
    for (const PackageRegion& region : regions) {
      auto* added = packages->add_regions();
      added->set_id(region.id);
      added->set_parent_id(region.parent_id);
      added->add_data_tiles(geo::TileKey(0, 0, 4).ToQuadKey64());
      for (const std::string& view : region.political_view_ids) {
        added->add_political_view_ids(view);
      }
      for (const std::string& view : region.political_view_id_exceptions) {
        added->add_political_view_id_exceptions(view);
      }
    }
    catalog_test::PublishPartition(service, "configuration", "map_packages", "hm", record.SerializeAsString());
    service.SetVersionsBody(R"({"versions":[{"version":7,"timestamp":5}]})");
  }

  /// Makes the catalog manager (caches created), with both catalogs added
  /// at 7 when `add` is set.
  void MakeCatalogs(bool add = true) {
    catalogs_ = MakeManager();
    if (add) {
      master_ = Add(*catalogs_, kCatalog, 7);
      other_handle_ = Add(*catalogs_, kOther, 7);
    }
  }

  /// Links kOther to kCatalog in the link storage.
  void Link() {
    ASSERT_TRUE(catalogs_->GetLinkedCatalogsStorage()->AddLinks(
        {CatalogLink{kCatalog, kOther, CatalogLinkInternalType::kIndirect}}));
  }

  /// The update manager over the catalog manager; its own pool is `pool`
  /// when given (a ManualTaskScheduler, say).
  void MakeUpdateManager(std::shared_ptr<thread::TaskScheduler> pool = nullptr) {
    PreparedServerSettings prepared = PrepareSettings(settings_);
    if (pool) {
      prepared.server_task_scheduler = std::move(pool);
    }
    manager_ = std::make_unique<CacheUpdateManager>(*catalogs_, prepared);
  }

  /// Runs `write` with the cache helper locked, as a job writes.
  void WriteLocked(const std::function<void(UpdateRepository<AbstractCacheHelper>&)>& write) {
    const std::shared_ptr<CacheHelper> helper = catalogs_->GetCacheHelper();
    ASSERT_EQ(helper->Lock(), Error::kNone);
    UpdateRepository<AbstractCacheHelper> repository(helper.get());
    write(repository);
    helper->Release();
  }

  void WriteJournal(const journal::CommonJournal& journal) {
    WriteLocked([&journal](auto& repository) { EXPECT_EQ(repository.PutJournal(journal), Error::kNone); });
  }
  void WriteBackup(const journal::JournalBackup& backup) {
    WriteLocked([&backup](auto& repository) { EXPECT_EQ(repository.PutJournalBackup(backup), Error::kNone); });
  }
  void WriteOfflineVersion(const std::string& vkn, std::int64_t version) {
    WriteLocked([&](auto& repository) {
      EXPECT_EQ(repository.PutVersion(vkn, version, VersionKind::kOffline), Error::kNone);
    });
  }

  /// The stored journal.
  journal::CommonJournal StoredJournal() {
    const auto stored = UpdateRepository<AbstractCacheHelper>(catalogs_->GetCacheHelper().get()).GetJournal();
    EXPECT_TRUE(stored.IsSuccessful());
    return stored.GetResult();
  }

  /// Downloads the map regions data of the added catalog behind `handle`
  /// with the region loader, so that the catalog's own reads store the map
  /// package in the cache.
  void CacheMapPackage(CatalogHandle handle) {
    std::promise<loader::Loader::Response> answer;
    loader::DownloadMapRegionsData(
        *catalogs_, {handle}, client::CancellationContext(),
        [&answer](const loader::Loader::Response& response) { answer.set_value(response); }, client::OnlineIfNotFound);
    auto future = answer.get_future();
    const auto response = Take(future);
    ASSERT_TRUE(response.IsSuccessful());
    ASSERT_EQ(response.GetResult().size(), 1U);
    ASSERT_TRUE(response.GetResult()[0].map_packages_data.has_value());
    ASSERT_TRUE(response.GetResult()[0].map_packages_data->IsSuccessful());
  }

  /// A journal catalog entry at version 7.
  static journal::CatalogEntry CatalogAt7(const std::string& vkn,
                                          std::vector<journal::DependencyEntry> dependencies = {}) {
    return journal::CatalogEntry{vkn, 7, CatalogMetadataType::kPartitions, std::move(dependencies)};
  }
  static journal::DependencyEntry DependencyAt(const std::string& vkn, std::int64_t version) {
    return journal::DependencyEntry{vkn, version, CatalogMetadataType::kPartitions,
                                    CatalogLinkInternalType::kIndirect};
  }
  static journal::RegionCatalogEntry Entry(const std::string& vkn, RegionStatus status,
                                           std::uint64_t size = 10) {
    return journal::RegionCatalogEntry{vkn, size, {"A"}, {geo::TileKey(0, 0, 4).ToQuadKey64()}, status};
  }

  /// The index of the first captured line from `from` on that contains
  /// `text`; -1 when none does.
  int LineIndex(const std::string& text, int from = 0) const {
    const std::vector<std::string> lines = logs_.Lines();
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
      if (lines[i].find(text) != std::string::npos) {
        return i;
      }
    }
    return -1;
  }

  /// Whether some captured line matches the regular expression.
  bool HasLineMatching(const std::string& pattern) const {
    const std::regex expression(pattern);
    for (const std::string& line : logs_.Lines()) {
      if (std::regex_search(line, expression)) {
        return true;
      }
    }
    return false;
  }

  test::LogCapture logs_;
  test::LoopbackDataService other_{kOther};
  std::unique_ptr<CatalogManager> catalogs_;
  std::unique_ptr<CacheUpdateManager> manager_;
  CatalogHandle master_ = 0;
  CatalogHandle other_handle_ = 0;
};

}  // namespace tesk::quellan::datastore::manager_test
