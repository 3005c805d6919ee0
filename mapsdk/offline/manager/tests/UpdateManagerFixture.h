#pragma once

// Offline-regions managers that move installed regions to a newer version:
// the master kCatalog is the update catalog of UpdateCatalogPublishing.h
// (versions 7 and 8, groups "A" and "B", parent region 1 with leaves 2, 3
// and 4), added at 7. Install() puts the regions in place through the
// manager's own prefetch. What the protected folder holds afterwards (the
// journal, its backup, the offline version) is read by a
// ProtectedStoreReader at quiet points; Restart() is the next run of the
// program: a new catalog manager and a new update manager over the same
// folders.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/catalog/UpdateRepositoryKeys.h"
#include "mapsdk/offline/jobs/tests/UpdateCatalogPublishing.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/manager/tests/ManagerFixture.h"
#include "platform/cache/HeldFolders.h"
#include "tests/support/Gate.h"
#include "tests/support/ProtectedStoreReader.h"

namespace tesk::quellan::datastore::manager_test {

using UpdateAnswers = Answers<AbstractCacheUpdateManager::UpdateResponse>;

/// What the protected folder holds of an update.
struct StoredUpdateState {
  /// The journal; none when it does not read.
  std::optional<journal::CommonJournal> journal;
  bool has_backup = false;
  /// The backup when it reads.
  std::optional<journal::JournalBackup> backup;
  std::optional<std::int64_t> offline_version;
};

class UpdateManagerFixture : public ManagerFixture {
 protected:
  /// Runs at most once per update, at a status report, with the update's
  /// context.
  using Act = std::function<void(const CacheUpdateContext&)>;
  using ReportFilter = std::function<bool(const MapRegionUpdateStatus&)>;

  /// `banned_in_view`: leaves banned under one political view each.
  explicit UpdateManagerFixture(const std::map<std::uint64_t, std::string>& banned_in_view = {}) {
    update_catalog_test::PublishUpdateCatalog(service_, {"A", "B"}, banned_in_view);
  }

  ~UpdateManagerFixture() override { gate_->Open(); }

  /// The master added at `version` and kOther at 7, and an update manager
  /// over the real pool; answers its Initialize.
  Error Start(std::int64_t version = 7) {
    run_since_ = cache::HeldFolders::NextHold();
    run_folders_ = {settings_.cache_settings.disk_path_mutable.value_or(""),
                    settings_.cache_settings.disk_path_protected.value_or("")};
    catalogs_ = MakeManager();
    master_ = Add(*catalogs_, kCatalog, version);
    other_handle_ = Add(*catalogs_, kOther, 7);
    MakeUpdateManager();
    return manager_->Initialize();
  }

  /// The next run of the program over the same folders, with the master
  /// added at `version`; answers Initialize.
  Error Restart(std::int64_t version = 7) {
    if (manager_) {
      manager_->CancelAll();
    }
    manager_.reset();
    catalogs_.reset();
    // A job answers its caller and then lets go of the caches on its pool
    // thread: the next run gets a pool of its own, and opens the folders
    // once the last run's caches have closed, as a program that starts
    // again would find them. The pool going is not that moment: a job that
    // holds the last reference to its pool drops it on that pool's thread,
    // which goes on to close the job's caches after the pool is gone.
    std::weak_ptr<thread::TaskScheduler> previous = scheduler_;
    scheduler_ = std::make_shared<thread::ThreadPoolTaskScheduler>(2);
    settings_.task_scheduler = scheduler_;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!previous.expired() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(previous.expired()) << "the last run's pool is still in use";
    const cache::HeldFolders::Watch last_run = cache::HeldFolders::WatchHolds(run_folders_, run_since_);
    if (last_run != 0) {
      EXPECT_TRUE(cache::HeldFolders::WaitForWatches({&last_run, 1}, until)) << "the last run's caches are still open";
    }
    return Start(version);
  }

  /// Reads the master's map regions and prefetches region 1 (with its
  /// leaves) in `groups` at version 7.
  void Install(std::vector<std::string> groups = {"A"}) {
    Answers<AbstractCacheUpdateManager::MapRegionsResponse> read;
    ASSERT_TRUE(manager_->GetMapRegions(master_, read.Callback()).IsSuccessful());
    ASSERT_TRUE(read.Wait().IsSuccessful());
    MapRegionsPrefetchRequest request;
    request.region_ids = {1};
    request.layer_groups = std::move(groups);
    Answers<AbstractCacheUpdateManager::PrefetchResponse> installed;
    manager_->PrefetchMapRegions(master_, request, installed.Callback(), nullptr);
    const auto answer = installed.Wait();
    ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  }

  static MapRegionsUpdateRequest Request(std::optional<std::int64_t> target = 8,
                                         CommitPolicy policy = CommitPolicy::kOnComplete,
                                         std::vector<std::string> groups = {}) {
    MapRegionsUpdateRequest request;
    request.target_version = target;
    request.commit_policy = policy;
    request.layer_groups = std::move(groups);
    request.task_count = 1;
    return request;
  }

  /// Resumes the update that the journal backup records, to version 8 with
  /// its recorded commit policy and layer groups, as the next run of a
  /// program does; answers the resumed update (the record's error without
  /// one).
  AbstractCacheUpdateManager::UpdateResponse ResumePendingUpdate() {
    const auto pending = manager_->GetPendingUpdateParameters();
    if (!pending.IsSuccessful()) {
      return pending.GetError();
    }
    UpdateAnswers resumed;
    Update(resumed, Request(8, pending.GetResult().commit_policy, pending.GetResult().layer_groups));
    return resumed.Wait();
  }

  /// Asks for the update of the master. `act` runs once, on the job's
  /// thread, at the first status report that `when` accepts (any report
  /// when `when` is empty).
  CacheUpdateContext Update(UpdateAnswers& answers, MapRegionsUpdateRequest request, Act act = nullptr,
                            ReportFilter when = nullptr) {
    auto slot = std::make_shared<ContextSlot>();
    AbstractCacheUpdateManager::UpdateStatusCallback status;
    if (act) {
      status = [slot, act = std::move(act), when = std::move(when)](MapRegionUpdateStatus report) {
        if (when && !when(report)) {
          return;
        }
        std::optional<CacheUpdateContext> context = slot->TakeOnce();
        if (context) {
          act(*context);
        }
      };
    }
    CacheUpdateContext context =
        manager_->UpdateMapRegions(master_, std::move(request), answers.Callback(), std::move(status));
    slot->Set(context);
    return context;
  }

  /// The next download of `tile`'s bundle of `group` waits for `gate_`.
  void HoldBundle(const std::string& group, const geo::TileKey& tile) {
    service_.ScriptHeld(BundlePath(group, tile), test::LoopbackAnswer(200, "bundle"), gate_);
  }

  /// Waits until `tile`'s bundle of `group` has been asked for in one of
  /// the requests after the first `seen`; false after 20 s.
  bool WaitForBundleRequest(const std::string& group, const geo::TileKey& tile, std::size_t seen) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      const std::vector<test::RecordedRequest> requests = service_.Requests();
      for (std::size_t i = seen; i < requests.size(); ++i) {
        if (requests[i].path == BundlePath(group, tile)) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  /// The journal backup as the cache in use holds it, read through the
  /// catalog manager's cache helper while a job may hold it open (the
  /// store reader sees it only once the job has let go).
  std::optional<journal::JournalBackup> BackupInUse() {
    const std::shared_ptr<CacheHelper> helper = catalogs_->GetCacheHelper();
    EXPECT_EQ(helper->Lock(), Error::kNone);
    const JournalBackupResponse backup = UpdateRepository<AbstractCacheHelper>(helper.get()).GetJournalBackup();
    helper->Release();
    if (!backup.IsSuccessful()) {
      return std::nullopt;
    }
    return backup.GetResult();
  }

  /// The stored state, read from the protected folder.
  StoredUpdateState Stored() const {
    StoredUpdateState state;
    const JournalResponse journal = reader_.ReadJournal();
    if (journal.IsSuccessful()) {
      state.journal = journal.GetResult();
    }
    state.has_backup = reader_.HasBackup();
    const JournalBackupResponse backup = reader_.ReadBackup();
    if (backup.IsSuccessful()) {
      state.backup = backup.GetResult();
    }
    state.offline_version = reader_.ReadOfflineVersion(kCatalog);
    return state;
  }

  /// The master's version in a journal; -1 when it lists none.
  static std::int64_t JournalVersion(const journal::CommonJournal& journal) {
    for (const journal::CatalogEntry& entry : journal.catalogs) {
      if (entry.vkn == kCatalog) {
        return entry.version;
      }
    }
    return -1;
  }

  /// Whether the protected cache holds leaf 2's partition of group "A" for
  /// the master at `version`. A quiet point: no job may be running.
  bool LeafCachedAt(std::int64_t version) {
    const std::shared_ptr<CacheHelper> helper = catalogs_->GetCacheHelper();
    EXPECT_EQ(helper->Lock(), Error::kNone);
    CatalogSettings settings;
    settings.version = version;
    NonOwningPtr<UlvoCatalog> catalog = helper->CreateCatalog(kCatalog, settings);
    const bool cached =
        catalog && catalog->IsPartitionCached("A", update_catalog_test::LeafBundles().front().ToTileId());
    helper->ReleaseCatalog(catalog);
    helper->Release();
    return cached;
  }

  /// Stores text that is no journal in place of the journal backup, as a
  /// damaged disk would leave it.
  void DamageBackup() {
    const std::shared_ptr<CacheHelper> helper = catalogs_->GetCacheHelper();
    ASSERT_EQ(helper->Lock(), Error::kNone);
    EXPECT_EQ(WriteCacheValue(*helper, kInstalledRegionsBackupKey, "{\"catalogs\":"), Error::kNone);
    helper->Release();
  }

  /// Removes the journal backup behind the manager's back.
  void RemoveBackup() {
    const std::shared_ptr<CacheHelper> helper = catalogs_->GetCacheHelper();
    ASSERT_EQ(helper->Lock(), Error::kNone);
    EXPECT_EQ(RemoveCacheValue(*helper, kInstalledRegionsBackupKey), Error::kNone);
    helper->Release();
  }

  /// Later managers and reads use the cache folders under `folder`.
  void UseFolders(const test::TempDirectory& folder) {
    settings_.cache_settings.disk_path_mutable = folder.Join("mutable");
    settings_.cache_settings.disk_path_protected = folder.Join("protected");
    reader_ = test::ProtectedStoreReader(folder.Join("protected"));
  }

  std::string Handle() const { return std::to_string(master_); }

  /// The paths of the requests the master's service received, to explain
  /// a failure.
  std::string RequestPaths() const {
    std::string text;
    for (const test::RecordedRequest& request : service_.Requests()) {
      text += request.target + "\n";
    }
    return text;
  }

  /// The captured lines from index `from` on, to explain a failure.
  std::string LinesFrom(int from) const {
    const std::vector<std::string> lines = logs_.Lines();
    std::string text;
    for (std::size_t i = static_cast<std::size_t>(from); i < lines.size(); ++i) {
      text += lines[i] + "\n";
    }
    return text;
  }

  test::ProtectedStoreReader reader_{temp_.Join("protected")};
  std::shared_ptr<test::Gate> gate_ = std::make_shared<test::Gate>();
  /// The folders the last Start opened, and the first lock on them it could take.
  std::vector<std::string> run_folders_;
  cache::HeldFolders::Hold run_since_ = 0;

 private:
  static std::string BundlePath(const std::string& group, const geo::TileKey& tile) {
    return "/blob/v1/layers/" + group + "/data/" + group + tile.ToTileId();
  }

  /// The context of an update, handed to its status callback once.
  class ContextSlot {
   public:
    void Set(CacheUpdateContext context) {
      std::lock_guard lock(mutex_);
      context_ = std::move(context);
      set_.notify_all();
    }
    /// The context the first time (waiting for it to be set); none after.
    std::optional<CacheUpdateContext> TakeOnce() {
      std::unique_lock lock(mutex_);
      set_.wait_for(lock, std::chrono::seconds(10), [this] { return context_.has_value(); });
      if (taken_ || !context_) {
        return std::nullopt;
      }
      taken_ = true;
      return context_;
    }

   private:
    std::mutex mutex_;
    std::condition_variable set_;
    std::optional<CacheUpdateContext> context_;
    bool taken_ = false;
  };
};

}  // namespace tesk::quellan::datastore::manager_test
