#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/catalog/tests/PrefetchPatchFixture.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace catalog_prefetch_test {

namespace read = dataservice::read;
using State = UlvoCatalog::PatchingState;

// Level-2 bundle roots, quad keys 16 to 20.
geo::TileKey Bundle(std::uint64_t quad_key) { return geo::TileKey::FromQuadKey64(quad_key); }

/// A map catalog that notes which prefetch road it takes, and may hold the
/// patch data of its bundles or answer its plain prefetches itself.
class RoadCatalog : public PatchableUlvoCatalog {
 public:
  using PatchableUlvoCatalog::PatchableUlvoCatalog;

  struct HeldPatchData {
    geo::TileKey root;
    client::CancellationContext context;
    BundlePatchDataCallback completion;
  };

  void PrefetchTilesWithPatching(const PrefetchRequest& request, client::CancellationContext /*context*/,
                                 Callback<read::PrefetchTilesResponse> callback,
                                 Callback<read::PrefetchStatus> /*status_callback*/) override {
    Note("patched", request.tile_keys);
    callback(read::PrefetchTilesResult{});
  }

  void PrefetchTilesPlain(const PrefetchRequest& request, client::CancellationContext context,
                          Callback<read::PrefetchTilesResponse> callback,
                          Callback<read::PrefetchStatus> status_callback) override {
    Note("plain", request.tile_keys);
    if (answer_plain_without_status) {
      // Success with one result per tile and never a status report.
      read::PrefetchTilesResult results;
      for (const auto& tile : request.tile_keys) {
        results.push_back(std::make_shared<read::PrefetchTileResult>(tile, client::ApiNoResult{}));
      }
      callback(std::move(results));
      return;
    }
    PatchableUlvoCatalog::PrefetchTilesPlain(request, std::move(context), std::move(callback),
                                             std::move(status_callback));
  }

  void FetchBundlePatchData(const std::string& layer_group, const geo::TileKey& bundle_root,
                            client::CancellationContext context, BundlePatchDataCallback completion) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++patch_data_calls_;
      if (hold_patch_data) {
        held_.push_back({bundle_root, std::move(context), std::move(completion)});
        return;
      }
    }
    PatchableUlvoCatalog::FetchBundlePatchData(layer_group, bundle_root, std::move(context), std::move(completion));
  }

  std::vector<std::string> Roads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return roads_;
  }
  int PatchDataCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return patch_data_calls_;
  }
  std::vector<HeldPatchData> TakeHeld() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(held_);
  }

  bool answer_plain_without_status = false;
  bool hold_patch_data = false;

 private:
  void Note(const std::string& road, const std::vector<geo::TileKey>& tiles) {
    std::string entry = road + ":";
    for (const auto& tile : tiles) {
      entry += " " + tile.ToTileId();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    roads_.push_back(std::move(entry));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> roads_;
  std::vector<HeldPatchData> held_;
  int patch_data_calls_ = 0;
};

/// The answer and every status of one prefetch.
struct PrefetchOutcome {
  std::promise<read::PrefetchTilesResponse> answer;
  std::future<read::PrefetchTilesResponse> future = answer.get_future();
  std::mutex mutex;
  std::vector<read::PrefetchStatus> statuses;
  int answers = 0;

  Catalog::Callback<read::PrefetchTilesResponse> Callback() {
    return [this](read::PrefetchTilesResponse response) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++answers;
      }
      answer.set_value(std::move(response));
    };
  }
  Catalog::Callback<read::PrefetchStatus> StatusCallback() {
    return [this](read::PrefetchStatus status) {
      std::lock_guard<std::mutex> lock(mutex);
      statuses.push_back(status);
    };
  }
};

class UlvoCatalogPrefetchTest : public PrefetchPatchFixture {
 protected:
  UlvoCatalogPrefetchTest() {
    for (std::uint64_t key = 16; key <= 20; ++key) {
      const std::string handle = "b" + std::to_string(key);
      service_.SetBlob(kGroup, handle, "bundle " + std::to_string(key));
      plain_quads_ += std::string(plain_quads_.empty() ? "" : ",") + R"({"subQuadKey":")" + std::to_string(key) +
                      R"(","version":180,"dataHandle":")" + handle + R"("})";
    }
    SetTree("");
  }

  // The quad tree of "lg" below the root tile: bundles 16 to 20 and `extra`.
  void SetTree(const std::string& extra) {
    service_.SetQuadTree(kGroup, geo::TileKey(0, 0, 0).ToTileId(), 4,
                         R"({"subQuads":[)" + plain_quads_ + extra + R"(],"parentQuads":[]})");
  }

  static test::BundlePatchSample::Bytes ListedTarget(bool patch_builds_target) {
    auto target = SampleTarget();
    if (!patch_builds_target) {
      target.back() = static_cast<std::uint8_t>(target.back() ^ 0x01);
    }
    return target;
  }

  // The bundle of the patch sample: cached as a tile at the source version,
  // listed at the target version with its size and crc, and its patch in
  // the patch catalog. Unless `patch_builds_target`, the listed target is
  // not what the patch builds (one byte differs), so the patch fails its crc.
  void PrepareSampleBundle(bool patch_builds_target) {
    using Sample = test::BundlePatchSample;
    const std::string root = std::to_string(Sample::Root().ToQuadKey64());
    service_.SetBlob(kGroup, "sample-source", AsText(Sample::Source()));
    SetTree(R"(,{"subQuadKey":")" + root + R"(","version":170,"dataHandle":"sample-source"})");
    Catalog::CatalogSettings settings;
    settings.version = kSourceVersion;
    UlvoCatalog reader(kCatalog, settings, settings_, true);
    const auto source = Await<read::AggregatedDataResponse>([&](auto callback) {
      reader.GetAggregatedData(kGroup, Sample::Root(), client::OnlineIfNotFound, {}, callback);
    });
    ASSERT_TRUE(source.IsSuccessful()) << source.GetError().GetMessage();
    const auto target = ListedTarget(patch_builds_target);
    service_.SetBlob(kGroup, "sample-target", AsText(target));
    SetTree(R"(,{"subQuadKey":")" + root + R"(","version":180,"dataHandle":"sample-target","dataSize":)" +
            std::to_string(target.size()) + R"(,"crc":")" + Crc(target) + R"("})");
    patch_service_.SetQuadTree("patch-layer", geo::TileKey(0, 0, 0).ToTileId(), 4,
                               R"({"subQuads":[{"subQuadKey":")" + root + R"(","dataHandle":"sample-patch"}],"parentQuads":[]})");
    patch_service_.SetBlob("patch-layer", "sample-patch", Sample::Patch().SerializeAsString());
    PublishPatchIndex({{Sample::Root(), {}}});
  }

  std::size_t BlobDownloads(const test::LoopbackDataService& service, const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : service.Requests("blob")) {
      count += request.path == path ? 1 : 0;
    }
    return count;
  }

  std::string plain_quads_;

  std::shared_ptr<RoadCatalog> MakeRoadCatalog(bool online = true) {
    Catalog::CatalogSettings settings;
    settings.version = kVersion;
    settings.patch_catalog = kPatchCatalog;
    auto catalog = std::make_shared<RoadCatalog>(kCatalog, settings, settings_, online);
    catalogs_.push_back(catalog);
    return catalog;
  }

  static PrefetchRequest Request(std::vector<geo::TileKey> tiles) {
    PrefetchRequest request;
    request.tile_keys = std::move(tiles);
    request.layer_group = kGroup;
    return request;
  }

  std::size_t BundleDownloads() const {
    std::size_t count = 0;
    for (const auto& request : service_.Requests("blob")) {
      count += request.path.rfind("/blob/v1/layers/lg/data/", 0) == 0 ? 1 : 0;
    }
    return count;
  }

  // The bundles leave the cache, so the next prefetch downloads them again.
  void ForgetBundles() {
    for (std::uint64_t key = 16; key <= 20; ++key) {
      generalized_->Remove(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kGroup, "b" + std::to_string(key)));
    }
  }

  static std::vector<std::string> ResultTiles(const read::PrefetchTilesResponse& response) {
    std::vector<std::string> tiles;
    for (const auto& result : response.GetResult()) {
      tiles.push_back(result->GetTileKey().ToTileId());
    }
    std::sort(tiles.begin(), tiles.end());
    return tiles;
  }
};

TEST_F(UlvoCatalogPrefetchTest, RefusedRequestsAnswerAtOnce) {
  struct Case {
    bool online;
    std::vector<geo::TileKey> tiles;
    std::vector<geo::TileKey> area;
    std::string layer_group;
    client::ErrorCode code;
    std::string message;
    std::string line;
  };
  const std::vector<Case> cases = {
      {false, {}, {}, "", client::ErrorCode::kOffline, "Offline",
       "Prefetch not allowed in offline mode, request=[](0)@"},
      {true, {}, {}, "lg", client::ErrorCode::kInvalidArgument, "Request not valid",
       "Prefetch request is not valid, request=[](0)@lg"},
      {true, {Bundle(16)}, {}, "", client::ErrorCode::kInvalidArgument, "Request not valid",
       "Prefetch request is not valid, request=tiles:[16-16](1)@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto catalog = MakeRoadCatalog(c.online);
    PrefetchRequest request;
    request.tile_keys = c.tiles;
    request.area = c.area;
    request.layer_group = c.layer_group;
    test::LogCapture log;
    std::optional<read::PrefetchTilesResponse> answer;
    bool status_seen = false;
    catalog->PrefetchTiles(
        request, {}, [&answer](read::PrefetchTilesResponse response) { answer = std::move(response); },
        [&status_seen](read::PrefetchStatus) { status_seen = true; });
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->IsSuccessful());
    EXPECT_EQ(answer->GetError().GetErrorCode(), c.code);
    EXPECT_EQ(answer->GetError().GetHttpStatus(), -9);
    EXPECT_EQ(answer->GetError().GetMessage(), c.message);
    EXPECT_FALSE(answer->GetError().ShouldRetry());
    EXPECT_FALSE(status_seen);
    EXPECT_TRUE(log.Contains(c.line));
    EXPECT_TRUE(catalog->Roads().empty());
  }
}

TEST_F(UlvoCatalogPrefetchTest, CatalogsThatDoNotPatchPrefetchPlainly) {
  struct Case {
    const char* name;
    State state;
    bool unpatchable;
  };
  for (const Case& c : {Case{"not started", State::kNotStarted, false}, Case{"failed", State::kFailed, false},
                        Case{"unpatchable", State::kReady, true}}) {
    SCOPED_TRACE(c.name);
    ForgetBundles();
    auto catalog = MakeRoadCatalog();
    if (c.unpatchable) {
      MakeReady(*catalog);
      catalog->MarkLayerGroupUnpatchable(kGroup);
    }
    catalog->SetPatchingState(c.state);
    const std::size_t downloads = BundleDownloads();
    PrefetchOutcome outcome;
    catalog->PrefetchTiles(Request({Bundle(16), Bundle(17)}), {}, outcome.Callback(), outcome.StatusCallback());
    const auto answer = Take(outcome.future);
    ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
    EXPECT_EQ(ResultTiles(answer), (std::vector<std::string>{"16", "17"}));
    EXPECT_EQ(BundleDownloads(), downloads + 2);
    EXPECT_EQ(catalog->Roads(), std::vector<std::string>{"plain: 16 17"});
    EXPECT_TRUE(patch_service_.Requests().empty());
  }
}

TEST_F(UlvoCatalogPrefetchTest, PrefetchDuringSetUpWaitsForItsEnd) {
  for (const State end : {State::kReady, State::kFailed}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto catalog = MakeRoadCatalog();
    catalog->SetPatchingState(State::kInitializing);
    PrefetchOutcome outcome;
    catalog->PrefetchTiles(Request({Bundle(16)}), {}, outcome.Callback(), outcome.StatusCallback());
    EXPECT_EQ(outcome.future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_TRUE(catalog->Roads().empty());
    catalog->SetPatchingState(end);
    ASSERT_TRUE(Take(outcome.future).IsSuccessful());
    EXPECT_EQ(catalog->Roads(),
              std::vector<std::string>{end == State::kReady ? "patched: 16" : "plain: 16"});
  }
}

TEST_F(UlvoCatalogPrefetchTest, WithoutPatcherEveryBundleIsDownloadedInTwoSubPrefetches) {
  auto catalog = MakeRoadCatalog();
  MakeReady(*catalog, false);
  test::LogCapture log;
  PrefetchOutcome outcome;
  catalog->ParallelPrefetch({Bundle(16), Bundle(17), Bundle(18)}, {Bundle(19)}, {Bundle(20)}, kGroup, 100,
                            outcome.Callback(), outcome.StatusCallback(), {});
  const auto answer = Take(outcome.future);
  ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
  EXPECT_EQ(ResultTiles(answer), (std::vector<std::string>{"16", "17", "18", "19", "20"}));
  EXPECT_TRUE(log.Contains("ParallelPrefetch starting prefetching, vkn='vkn:local:data::acct:roads', layer_group=lg, "
                           "bundles_with_patches=3, non_patchable_bundles=1, patch_candidates=1"));
  EXPECT_TRUE(log.Contains("ParallelPrefetch, no bundle patcher for layer group, fallback to normal download, "
                           "vkn='vkn:local:data::acct:roads', layer_group=lg"));
  EXPECT_TRUE(log.Contains("Failed patches 0/3"));
  EXPECT_EQ(catalog->Roads(), (std::vector<std::string>{"plain: 19 20", "plain: 16 17 18"}));
  EXPECT_EQ(catalog->PatchDataCalls(), 0);
  std::lock_guard<std::mutex> lock(outcome.mutex);
  ASSERT_FALSE(outcome.statuses.empty());
  for (const auto& status : outcome.statuses) {
    EXPECT_EQ(status.total_tiles, 5U);
  }
}

TEST_F(UlvoCatalogPrefetchTest, SubPrefetchWithoutFinalStatusStillCompletes) {
  auto catalog = MakeRoadCatalog();
  MakeReady(*catalog, false);
  catalog->answer_plain_without_status = true;
  PrefetchOutcome outcome;
  catalog->ParallelPrefetch({Bundle(16)}, {Bundle(17)}, {}, kGroup, 100, outcome.Callback(),
                            outcome.StatusCallback(), {});
  const auto answer = Take(outcome.future);
  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_EQ(ResultTiles(answer), (std::vector<std::string>{"16", "17"}));
}

TEST_F(UlvoCatalogPrefetchTest, CancellingTheCallerCancelsEveryBundleStep) {
  for (const bool cancel_first : {false, true}) {
    SCOPED_TRACE(cancel_first);
    auto catalog = MakeRoadCatalog();
    MakeReady(*catalog);
    catalog->hold_patch_data = true;
    catalog->answer_plain_without_status = true;
    client::CancellationContext caller;
    if (cancel_first) {
      caller.CancelOperation();
    }
    PrefetchOutcome outcome;
    catalog->ParallelPrefetch({Bundle(16), Bundle(17), Bundle(18)}, {Bundle(19)}, {}, kGroup, 100,
                              outcome.Callback(), outcome.StatusCallback(), caller);
    auto held = catalog->TakeHeld();
    ASSERT_EQ(held.size(), 3U);
    for (const auto& step : held) {
      EXPECT_EQ(step.context.IsCancelled(), cancel_first);
    }
    caller.CancelOperation();
    for (auto& step : held) {
      EXPECT_TRUE(step.context.IsCancelled());
      const client::ApiError cancelled(client::ErrorCode::kCancelled, "Cancelled");
      step.completion(step.root, read::PartitionsResponse(cancelled, client::NetworkStatistics{}),
                      read::DataResponse(cancelled, client::NetworkStatistics{}));
    }
    const auto answer = Take(outcome.future);
    ASSERT_TRUE(answer.IsSuccessful());
    for (const auto& result : answer.GetResult()) {
      EXPECT_EQ(result->IsSuccessful(), result->GetTileKey() == Bundle(19));
    }
    EXPECT_TRUE(Drained(*catalog));
    std::lock_guard<std::mutex> lock(outcome.mutex);
    EXPECT_EQ(outcome.answers, 1);
  }
}

TEST_F(UlvoCatalogPrefetchTest, PrefetchesSharingABundleShareItsPatchJob) {
  auto catalog = MakeRoadCatalog();
  MakeReady(*catalog);
  catalog->hold_patch_data = true;
  PrefetchOutcome first;
  PrefetchOutcome second;
  catalog->ParallelPrefetch({Bundle(16)}, {}, {}, kGroup, 100, first.Callback(), first.StatusCallback(), {});
  catalog->ParallelPrefetch({Bundle(16)}, {}, {}, kGroup, 100, second.Callback(), second.StatusCallback(), {});
  auto held = catalog->TakeHeld();
  ASSERT_EQ(held.size(), 1U);
  EXPECT_EQ(catalog->PatchDataCalls(), 1);
  const client::ApiError failed(client::ErrorCode::kServiceUnavailable, "down");
  held[0].completion(held[0].root, read::PartitionsResponse(failed, client::NetworkStatistics{}),
                     read::DataResponse(failed, client::NetworkStatistics{}));
  const auto first_answer = Take(first.future);
  const auto second_answer = Take(second.future);
  ASSERT_TRUE(first_answer.IsSuccessful());
  ASSERT_TRUE(second_answer.IsSuccessful());
  EXPECT_EQ(ResultTiles(first_answer), std::vector<std::string>{"16"});
  EXPECT_EQ(ResultTiles(second_answer), std::vector<std::string>{"16"});
  EXPECT_EQ(first_answer.GetResult()[0]->IsSuccessful(), second_answer.GetResult()[0]->IsSuccessful());
  std::lock_guard<std::mutex> lock(second.mutex);
  for (const auto& status : second.statuses) {
    EXPECT_EQ(status.transferred_bytes, 0U);
  }
}

TEST_F(UlvoCatalogPrefetchTest, BundlesWithPatchesArePatchedBesideOnePlainSubPrefetch) {
  // The sample has one bundle root, so one bundle has a patch; a patched
  // bundle that fails its crc is downloaded plainly.
  for (const bool good_crc : {true, false}) {
    SCOPED_TRACE(good_crc);
    ForgetBundles();
    generalized_->Remove(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kGroup, "sample-target"));
    PrepareSampleBundle(good_crc);
    auto catalog = MakeRoadCatalog();
    MakeReady(*catalog);
    const std::size_t patches = BlobDownloads(patch_service_, "/blob/v1/layers/patch-layer/data/sample-patch");
    const std::size_t targets = BlobDownloads(service_, "/blob/v1/layers/lg/data/sample-target");
    test::LogCapture log;
    PrefetchOutcome outcome;
    catalog->ParallelPrefetch({test::BundlePatchSample::Root()}, {Bundle(16)}, {Bundle(17)}, kGroup, 100,
                              outcome.Callback(), outcome.StatusCallback(), {});
    const auto answer = Take(outcome.future);
    ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
    EXPECT_EQ(ResultTiles(answer), (std::vector<std::string>{"16", "17", "91"}));
    for (const auto& result : answer.GetResult()) {
      EXPECT_TRUE(result->IsSuccessful()) << result->GetTileKey().ToTileId();
    }
    EXPECT_EQ(catalog->Roads(), std::vector<std::string>{"plain: 16 17"});
    EXPECT_EQ(BlobDownloads(patch_service_, "/blob/v1/layers/patch-layer/data/sample-patch"), patches + 1);
    EXPECT_EQ(BlobDownloads(service_, "/blob/v1/layers/lg/data/sample-target"), targets + (good_crc ? 0 : 1));
    EXPECT_TRUE(log.Contains("ParallelPrefetch starting prefetching, vkn='vkn:local:data::acct:roads', "
                             "layer_group=lg, bundles_with_patches=1, non_patchable_bundles=1, patch_candidates=1"));
    EXPECT_TRUE(log.Contains(good_crc ? "Failed patches 0/1" : "Failed patches 1/1"));
    const auto stored =
        generalized_->Get(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kGroup, "sample-target"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, ListedTarget(good_crc));
    std::lock_guard<std::mutex> lock(outcome.mutex);
    ASSERT_FALSE(outcome.statuses.empty());
    for (const auto& status : outcome.statuses) {
      EXPECT_EQ(status.total_tiles, 3U);
    }
  }
}

}  // namespace catalog_prefetch_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
