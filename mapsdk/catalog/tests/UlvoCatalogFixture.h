/*
 * Lets tests watch and steer a real catalog that runs against a loopback service and an on-disk
 * cache. The overrides in TestUlvoCatalog note or hook a call and then hand it to the base class,
 * unless a preset answer replaces a blocking read. A test publishes data through the fixture,
 * makes a catalog, runs an asynchronous call through Await and reads the notes back. The notes are
 * guarded by one mutex, whereas the preset answer and the hook are plain members, so set them
 * before starting the calls they affect.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/catalog/tests/CatalogPublishing.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/catalog/tests/CatalogFixture.h"
#include "platform/cache/generalized/GeneralizedCache.h"

namespace tesk::quellan::datastore::catalog_test {

/// A map catalog that records the partitions it protects and releases and
/// the blocking reads it makes, and whose blocking reads a test may answer.
class TestUlvoCatalog : public UlvoCatalog {
 public:
  using DataSyncResponse = client::ApiResponse<dataservice::read::model::Data, Error>;
  using UlvoCatalog::GetPendingContexts;
  using UlvoCatalog::FetchPatchIndex;
  using UlvoCatalog::GetSourceCatalog;
  using UlvoCatalog::GetVersionDifference;
  using UlvoCatalog::SetSourceCatalog;
  using UlvoCatalog::UlvoCatalog;

  // The note is taken before the base class decides, so it records the attempt and not its
  // outcome. An entry joins layer and partition, as in "index/A".
  bool ProtectPartition(const std::string& layer, const std::string& partition_id) override {
    Note(protected_, layer + "/" + partition_id);
    return UlvoCatalog::ProtectPartition(layer, partition_id);
  }

  // Code that calls UlvoCatalog::ReleasePartition by its qualified name skips this override and
  // leaves no note, which a test can use to release a partition unseen.
  bool ReleasePartition(const std::string& layer, const std::string& partition_id) override {
    Note(released_, layer + "/" + partition_id);
    return UlvoCatalog::ReleasePartition(layer, partition_id);
  }

  DataSyncResponse GetDataSync(const std::string& layer, std::optional<std::string> partition_id,
                               std::optional<std::string> data_handle) override {
    // Noted ahead of the preset answer, so answered reads are listed too. A read without a
    // partition id is noted as the layer and a bare slash. The id is still intact here because it
    // is moved only in the final call.
    Note(sync_reads_, layer + "/" + partition_id.value_or(""));
    if (data_sync_answer) {
      return *data_sync_answer;
    }
    return UlvoCatalog::GetDataSync(layer, std::move(partition_id), std::move(data_handle));
  }

  void GetPartitions(const std::string& layer, std::vector<std::string> partition_ids,
                     client::FetchOptions fetch_option, client::CancellationContext context,
                     Callback<dataservice::read::PartitionsResponse> callback) override {
    // The number is the fetch option that reached this method, which can differ from the one the
    // test passed to the outer call.
    Note(partition_options_, layer + "/" + std::to_string(static_cast<int>(fetch_option)));
    UlvoCatalog::GetPartitions(layer, std::move(partition_ids), fetch_option, std::move(context),
                               std::move(callback));
  }

  void GetBundlePatch(const std::string& layer_group, const geo::TileKey& bundle_root,
                      client::CancellationContext context,
                      Callback<dataservice::read::DataResponse> callback) override {
    // The hook gets the context by reference before it is moved into the base call. If the hook
    // throws, the exception leaves this method and the base download is never started.
    if (bundle_patch_start) {
      bundle_patch_start(context);
    }
    UlvoCatalog::GetBundlePatch(layer_group, bundle_root, std::move(context), std::move(callback));
  }

  std::vector<std::string> Protected() const { return Read(protected_); }
  std::vector<std::string> Released() const { return Read(released_); }
  std::vector<std::string> SyncReads() const { return Read(sync_reads_); }
  std::vector<std::string> PartitionOptions() const { return Read(partition_options_); }
  // Empties all four lists under one lock, so a test can check only what happens after this point.
  void ClearNotes() {
    std::lock_guard<std::mutex> lock(notes_mutex_);
    protected_.clear();
    released_.clear();
    sync_reads_.clear();
    partition_options_.clear();
  }

  // Returned as a copy while set, so it answers every later blocking read, whatever the layer,
  // until the test replaces or resets it.
  std::optional<DataSyncResponse> data_sync_answer;
  /// Runs first in each patch download with its context; one that throws
  /// stands for a download whose start ran out of memory.
  std::function<void(client::CancellationContext&)> bundle_patch_start;

 private:
  // `list` must be one of the four vectors below, since the lock taken here is the one that guards
  // them.
  void Note(std::vector<std::string>& list, std::string entry) {
    std::lock_guard<std::mutex> lock(notes_mutex_);
    list.push_back(std::move(entry));
  }
  // Hands out a copy made under the lock, so a test can compare or iterate it while the catalog
  // goes on adding entries.
  std::vector<std::string> Read(const std::vector<std::string>& list) const {
    std::lock_guard<std::mutex> lock(notes_mutex_);
    return list;
  }

  // Mutable because the const readers have to lock it as well.
  mutable std::mutex notes_mutex_;
  std::vector<std::string> protected_;
  std::vector<std::string> released_;
  std::vector<std::string> sync_reads_;
  std::vector<std::string> partition_options_;
};

/// Map catalogs on the loopback data service over a generalized cache in a
/// temporary folder; the service publishes the catalog's configuration and
/// layer-group indexes that a test asks for.
class UlvoCatalogFixture : public CatalogFixture {
 protected:
  /// Layer groups by name, each a list of layer keys ("<layer>-<level>").
  using GroupKeys = std::map<std::string, std::vector<std::string>>;

  static constexpr char kPatchCatalog[] = "vkn:local:data::acct:roads-patch";

  // The opened cache goes into settings_, which MakeUlvo passes to each catalog, so this has to
  // happen before the first one is made. A fatal assertion cannot be used in a constructor, so a
  // failed open is reported and construction continues.
  UlvoCatalogFixture() {
    cache::GeneralizedCacheSettings cache_settings;
    cache_settings.disk_path_mutable = temp_.Join("generalized");
    generalized_ = std::make_shared<GeneralizedCache>(cache_settings);
    EXPECT_EQ(generalized_->Open(), Error::kNone);
    settings_.cache = generalized_;
  }

  // Opens hold_ before dropping the fixture's references to the catalogs. Both steps run in the
  // destructor body, while the cache and the base fixture's members still exist.
  ~UlvoCatalogFixture() override {
    hold_->Open();
    catalogs_.clear();
  }

  // The fixture keeps a reference too, so a catalog outlives the test body's own pointer and is
  // let go in the destructor.
  std::shared_ptr<TestUlvoCatalog> MakeUlvo(std::optional<std::int64_t> version = 7, bool online = true,
                                            std::optional<std::string> patch_catalog = std::nullopt) {
    Catalog::CatalogSettings settings;
    settings.version = version;
    settings.patch_catalog = std::move(patch_catalog);
    auto catalog = std::make_shared<TestUlvoCatalog>(kCatalog, settings, settings_, online);
    catalogs_.push_back(catalog);
    return catalog;
  }

  /// Publishes the catalog configuration of `groups` and its descriptors.
  void PublishConfiguration(const GroupKeys& groups) {
    namespace proto = com::varnok::platform::schema::quellan::v1::configuration;
    proto::Configuration configuration;
    // Numbering starts at 1 and runs on across groups in the map's name order. With A holding two
    // keys and B holding one, A gets 1 and 2 and B gets 3.
    std::uint32_t index = 1;
    for (const auto& [group, keys] : groups) {
      // Indexing the map creates the entry, so a group with an empty key list is still published.
      auto& entry = (*configuration.mutable_layer_groups())[group];
      for (const auto& key : keys) {
        (*entry.mutable_layers_extended())[key].set_layer_bitset_index(index++);
      }
    }
    // The qualification is needed: inside the class the plain name finds this one-argument member,
    // which hides the free function.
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

  /// Whether the catalog's registry empties within 10 s.
  static bool Drained(TestUlvoCatalog& catalog) {
    // A steady clock keeps the limit unaffected by changes to the system time. The count is tested
    // before the deadline, so a registry that is already empty returns true at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (catalog.GetPendingContexts().GetContextCount() != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  /// Calls `start` with a callback and waits for its answer.
  template <typename Response, typename Start>
  static Response Await(Start start) {
    // The callback refers to this local promise, so it must not run after Await has returned. It
    // must also run only once, because a second set_value throws.
    std::promise<Response> promise;
    auto future = promise.get_future();
    start([&promise](Response response) { promise.set_value(std::move(response)); });
    return Take(future);
  }

  std::shared_ptr<GeneralizedCache> generalized_;
  // Declared after the cache, so these references would be destroyed before the fixture's cache
  // pointer even without the explicit clear.
  std::vector<std::shared_ptr<TestUlvoCatalog>> catalogs_;
};

}  // namespace tesk::quellan::datastore::catalog_test
