/*
 * Sets up what a CachePrefetchJob test needs and reads back the outcome. The constructor publishes
 * the same data on both services, adds both catalogs to one manager and opens a journal over that
 * manager's cache. A test then creates jobs with MakeJob, passes them the callbacks of a
 * JobAnswers, waits for the answer, and looks at the installed regions or at the requests a
 * service saw. The destructor cleans up the jobs before it lets go of the journal and the manager
 * beneath them.
 */
#pragma once

// Prefetch jobs over real catalogs: a base catalog and a linked catalog of a
// catalog manager, each on its own loopback data service, both publishing
// layer group "A" of a parent region 1 with two leaves (2 and 3): its
// configuration, its bundle index, the "map_packages" record and the
// bundles themselves as partitions of layer "A".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/tests/CatalogManagerFixture.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "platform/core/utils/Crc32c.h"
#include "tests/support/ManualTaskScheduler.h"

namespace tesk::quellan::datastore::prefetch_job_test {

namespace proto = com::varnok::platform::schema::quellan::v1::configuration;
using geo::TileKey;

/// What a job answered and reported.
struct JobAnswers {
  // Guards both lists, as the callbacks may run on the job's threads while the test reads. The
  // callbacks hold a plain pointer to this object, so it must outlive any job that can still call
  // them.
  std::mutex mutex;
  std::vector<CachePrefetchJob::Response> answers;
  std::vector<MapRegionPrefetchStatus> statuses;
  std::promise<void> first;

  CachePrefetchJob::FinishCallback Finish() {
    return [this](CachePrefetchJob::Response response) {
      std::lock_guard<std::mutex> lock(mutex);
      answers.push_back(std::move(response));
      // Only the first answer fulfils the promise, since a second set_value would throw. Further
      // answers are still stored, so Count() shows a job that answered twice.
      if (answers.size() == 1) {
        first.set_value();
      }
    };
  }
  CachePrefetchJob::StatusCallback Status() {
    return [this](MapRegionPrefetchStatus status) {
      std::lock_guard<std::mutex> lock(mutex);
      statuses.push_back(status);
    };
  }
  CachePrefetchJob::Response Wait() {
    // A promise gives its future once only, so Wait can be called once per JobAnswers.
    auto future = first.get_future();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within 20 s";
      // Returning would destroy objects that the unfinished job may still call into, so the whole
      // test process ends here.
      std::abort();
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Never empty here: the answer is stored before the promise is fulfilled.
    return answers.front();
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return answers.size();
  }
  std::vector<MapRegionPrefetchStatus> Statuses() {
    std::lock_guard<std::mutex> lock(mutex);
    return statuses;
  }
};

class PrefetchJobFixture : public catalog_manager_test::CatalogManagerFixture {
 protected:
  static constexpr char kVersionsPath[] = "/metadata/v1/versions";
  static constexpr char kBundleBytes[] = "bundle";

  PrefetchJobFixture() {
    // The first service's lookup sends requests for kOther to the second service, which lets tests
    // count each catalog's requests separately.
    service_.Lookup().SetResourceAnswer(kOther, test::LoopbackLookupService::ListAnswer({
                                                    {"metadata", "v1", other_.ServiceUrl("metadata"), {}},
                                                    {"query", "v1", other_.ServiceUrl("query"), {}},
                                                    {"blob", "v1", other_.ServiceUrl("blob"), {}},
                                                }));
    // Both services have their data before a catalog is added, so nothing can be asked for too
    // early.
    for (test::LoopbackDataService* service : {&service_, &other_}) {
      Publish(*service);
    }
    manager_ = MakeManager();
    // Version 7 is the one that Publish lists and that Linked() names.
    base_ = Add(*manager_, kCatalog, 7);
    linked_ = Add(*manager_, kOther, 7);
    helper_ = manager_->GetCacheHelper();
    journal_ = std::make_shared<MapRegionsCommonJournal>(*manager_, *helper_);
  }

  ~PrefetchJobFixture() override {
    // Jobs hold a plain pointer to the manager and the journal was built on references to it, so
    // the order is jobs, journal, manager.
    for (const auto& job : jobs_) {
      job->Cleanup();
    }
    jobs_.clear();
    journal_.reset();
    manager_.reset();
  }

  /// The bundles of leaf 2 (a tile and a child) and of leaf 3.
  static std::vector<TileKey> Leaf2Bundles() { return {TileKey(0, 0, 4), TileKey(1, 1, 5)}; }
  static std::vector<TileKey> Leaf3Bundles() { return {TileKey(0, 2, 4)}; }

  static void Publish(test::LoopbackDataService& service) {
    proto::Configuration configuration;
    (*(*configuration.mutable_layer_groups())["A"].mutable_layers_extended())["L-5"].set_layer_bitset_index(1);
    catalog_test::PublishConfiguration(service, configuration);
    std::vector<std::uint64_t> roots;
    for (const auto& list : {Leaf2Bundles(), Leaf3Bundles()}) {
      for (const TileKey& tile : list) {
        roots.push_back(tile.ToQuadKey64());
        // Listed with its crc, as the platform lists bundles.
        test::LoopbackDataService::Partition bundle;
        bundle.id = tile.ToTileId();
        // The blob below is stored under this same handle, "b" plus the tile id; if the two
        // differed, the bundle would be listed but its data not found.
        bundle.data_handle = "b" + tile.ToTileId();
        // Measured through a string, which leaves out the array's closing null: "bundle" gives 6,
        // where sizeof would give 7. The checksum below runs over the same 6 bytes.
        bundle.data_size = static_cast<std::int64_t>(std::string(kBundleBytes).size());
        // Room for eight hex digits and the closing null; %08x pads with zeros, so 0x1a2b becomes
        // "00001a2b".
        char crc[9];
        std::snprintf(crc, sizeof(crc), "%08x", utils::Crc32c(kBundleBytes, bundle.data_size.value()));
        bundle.crc = crc;
        service.AddPartition("A", bundle);
        service.SetBlob("A", "b" + tile.ToTileId(), kBundleBytes);
      }
    }
    // The keys were gathered leaf by leaf; the index is given them in ascending order.
    std::sort(roots.begin(), roots.end());
    catalog_test::PublishIndex(service, "A", roots);
    proto::Configuration record;
    auto* packages = record.mutable_map_packages();
    packages->add_layer_groups("A");
    // The parent has no tiles of its own; they belong to the leaves that name it as parent.
    packages->add_regions()->set_id(1);
    auto* leaf2 = packages->add_regions();
    leaf2->set_id(2);
    leaf2->set_parent_id(1);
    // Only the level 4 tile is named. Its child TileKey(1, 1, 5), whose coordinates halve to 0 and
    // 0 one level up, appears in the bundle index alone, so a job has to look there to find both
    // bundles of this leaf.
    leaf2->add_data_tiles(TileKey(0, 0, 4).ToQuadKey64());
    auto* leaf3 = packages->add_regions();
    leaf3->set_id(3);
    leaf3->set_parent_id(1);
    leaf3->add_data_tiles(TileKey(0, 2, 4).ToQuadKey64());
    catalog_test::PublishPartition(service, "configuration", "map_packages", "hm", record.SerializeAsString());
    service.SetVersionsBody(R"({"versions":[{"version":7,"timestamp":5}]})");
  }

  std::string Vkn(CatalogHandle handle) { return manager_->GetCatalog(handle)->GetVkn().ToString(); }

  std::vector<CachePrefetchJob::LinkedCatalog> Linked() {
    return {{Vkn(base_), 7, base_}, {Vkn(linked_), 7, linked_}};
  }

  // Asks by default for region 1, the parent of both leaves.
  static MapRegionsPrefetchRequest Request(std::vector<std::uint64_t> regions = {1}) {
    MapRegionsPrefetchRequest request;
    request.region_ids = std::move(regions);
    request.layer_groups = {"A"};
    request.task_count = 2;
    return request;
  }

  /// A job over the fixture's manager; `settings` default to the manager's
  /// (thread-pool scheduler).
  std::shared_ptr<CachePrefetchJob> MakeJob(MapRegionsPrefetchRequest request = Request(),
                                            const DataStoreServerSettings* settings = nullptr) {
    // The number of jobs so far serves as the id: the first job gets 0, the next 1.
    auto job = std::make_shared<CachePrefetchJob>(jobs_.size(), manager_.get(), base_, std::move(request),
                                                  settings != nullptr ? settings : &settings_, helper_,
                                                  std::make_shared<VirtualRegionsHelper>());
    // Kept so that the destructor can clean the job up even if the test has dropped its own
    // pointer.
    jobs_.push_back(job);
    return job;
  }

  /// Installed region ids per VKN, read from the journal.
  std::vector<std::uint64_t> Installed(const std::string& vkn) {
    auto ids = journal_->Read([&vkn](const journal::CommonJournal& journal) {
      return JournalAlgorithmsQuery(journal, vkn).GetInstalledRegions();
    });
    // Sorted, so that tests can compare with a fixed list whatever order the journal keeps.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  /// Requests of `service` whose path ends with `suffix`.
  static std::size_t CountPaths(test::LoopbackDataService& service, const std::string& suffix) {
    std::size_t count = 0;
    for (const auto& request : service.Requests()) {
      // The length check comes first because the subtraction below is unsigned and would wrap for
      // a path shorter than the suffix.
      if (request.path.size() >= suffix.size() &&
          request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        ++count;
      }
    }
    return count;
  }

  /// Waits until `service` saw `count` requests ending with `suffix`.
  static bool WaitForPath(test::LoopbackDataService& service, const std::string& suffix, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      // At least count, not exactly: extra requests pass too, so a test that cares about the exact
      // number calls CountPaths afterwards. A count of 0 succeeds at once.
      if (CountPaths(service, suffix) >= count) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reached after about 10 seconds; the helper records no failure itself, so the caller has to
    // check the result.
    return false;
  }

  test::LoopbackDataService other_{kOther};
  std::unique_ptr<CatalogManager> manager_;
  // Both handles are placeholders until the constructor adds the catalogs.
  CatalogHandle base_ = 0;
  CatalogHandle linked_ = 0;
  std::shared_ptr<CacheHelper> helper_;
  std::shared_ptr<MapRegionsCommonJournal> journal_;
  std::vector<std::shared_ptr<CachePrefetchJob>> jobs_;
};

}  // namespace tesk::quellan::datastore::prefetch_job_test
