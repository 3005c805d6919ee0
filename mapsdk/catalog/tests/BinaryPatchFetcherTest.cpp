/*
 * Runs a fetcher of binary patches against a loopback service and checks what it downloads, keeps
 * in memory and refuses. Patches of a layer group depend on the group's patch index, found as a
 * partition of the index layer and then read as a blob; the index names the patch layer and the
 * bundles that have patches. GetPatch wants the index in memory, ContainsPatch answers at once and
 * loads it in the background, and calls such as GetBundlePatch download it first. Recorded
 * requests let a test tell a kept index from a new download.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/experimental/patch/BundlePatchIndex.pb.h"
#include "mapsdk/catalog/BinaryPatchFetcher.h"
#include "mapsdk/catalog/PatchCatalog.h"
#include "mapsdk/catalog/tests/CatalogFixture.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace patch_fetcher_test {

using FetcherPatchIndexMessage = ::com::varnok::platform::schema::quellan::v1::experimental::patch::BundlePatchIndex;

// A valid patch index of bundles 5 and 21 (delta-encoded) in "patch-layer".
std::string PatchIndexBytes() {
  FetcherPatchIndexMessage index;
  index.add_bundle_roots(5);
  // Roots are stored as differences: 5 + 16 gives root 21.
  index.add_bundle_roots(16);
  index.add_required_source_bundle_roots_counts(0);
  index.add_required_source_bundle_roots_counts(0);
  index.add_patch_compressed_kbytes(2);
  index.add_patch_compressed_kbytes(3);
  index.set_patch_layer_id("patch-layer");
  return index.SerializeAsString();
}

/// A patch catalog "<vkn>-patch" on its own loopback service, at version 4,
/// whose group "G" has a patch index at difference 3 (partition "G-3").
class BinaryPatchFetcherTest : public CatalogFixture {
 protected:
  static constexpr char kPatchCatalog[] = "vkn:local:data::acct:roads-patch";
  static constexpr char kIndexQuery[] = "/query/v1/layers/patch-index/partitions";

  BinaryPatchFetcherTest() {
    patch_settings_ = patch_service_.Settings(network_);
    patch_settings_.cache = cache_;
    // A failed request is not sent again, so scripted answers and request counts stay exact.
    patch_settings_.retry_settings.max_attempts = 0;
    patch_settings_.task_scheduler = settings_.task_scheduler;
    SetIndex(PatchIndexBytes());
    // Aggregated patch data: bundle 5 has its own patch, bundle 21 none.
    patch_service_.SetQuadTree("patch-layer", geo::TileKey(0, 0, 0).ToTileId(), 4,
                               R"({"subQuads":[{"subQuadKey":"5","dataHandle":"p5"}],"parentQuads":[]})");
    patch_service_.SetBlob("patch-layer", "p5", "patch of 5");
    patch_service_.SetBlob("patch-layer", "direct", "patch by handle");
  }

  // The partition's handle and the blob's key must agree, because the index is read in two steps:
  // a query for "G-3" gives "hidx", and "hidx" gives the bytes.
  void SetIndex(const std::string& bytes) {
    test::LoopbackDataService::Partition partition;
    partition.id = "G-3";
    partition.data_handle = "hidx";
    partition.data_size = static_cast<std::int64_t>(bytes.size());
    patch_service_.AddPartition("patch-index", partition);
    patch_service_.SetBlob("patch-index", "hidx", bytes);
  }

  std::unique_ptr<BinaryPatchFetcher> MakeFetcher() {
    // Version difference 3 makes the fetcher look for partition "G-3". A new fetcher has no index
    // in memory, though it shares cache_ with earlier ones.
    return std::make_unique<BinaryPatchFetcher>(patch_settings_, kPatchCatalog, 4, 3);
  }

  // Turns a callback call into a blocking one. The callback fills a promise that lives in this
  // frame, and it may do so before start returns, since a future can also be taken from a promise
  // already set.
  template <typename Response, typename Start>
  static Response Answer(Start start) {
    std::promise<Response> answer;
    start(Into(answer));
    auto future = answer.get_future();
    return Take(future);
  }

  static BinaryPatchFetcher::PatchIndexResponse Index(BinaryPatchFetcher& fetcher, const std::string& group = "G") {
    return Answer<BinaryPatchFetcher::PatchIndexResponse>(
        [&](auto callback) { fetcher.GetPatchIndex(group, {}, callback); });
  }

  static BinaryPatchFetcher::DataResponse BundlePatch(BinaryPatchFetcher& fetcher, std::uint64_t bundle) {
    return Answer<BinaryPatchFetcher::DataResponse>([&](auto callback) {
      // Bundles are written as 64-bit quad keys: 5 is a tile of level 1, and shifting a key right
      // by two bits gives the parent, so 20 and 21 are both children of 5.
      fetcher.GetBundlePatch("G", geo::TileKey::FromQuadKey64(bundle), {}, callback);
    });
  }

  static BinaryPatchFetcher::DataResponse Patch(BinaryPatchFetcher& fetcher, const std::string& handle) {
    return Answer<BinaryPatchFetcher::DataResponse>(
        [&](auto callback) { fetcher.GetPatch("G", handle, {}, callback); });
  }

  std::size_t PatchBlobRequests() const {
    std::size_t count = 0;
    for (const auto& request : patch_service_.Requests("blob")) {
      count += request.target.find("/layers/patch-layer/") != std::string::npos ? 1 : 0;
    }
    return count;
  }

  static void ExpectError(const client::ApiError& error, client::ErrorCode code, const std::string& message) {
    EXPECT_EQ(error.GetErrorCode(), code);
    EXPECT_EQ(error.GetHttpStatus(), -9);
    EXPECT_EQ(error.GetMessage(), message);
    EXPECT_FALSE(error.ShouldRetry());
  }

  // Declared before the settings, so the service outlives them and also the fetchers that the
  // tests create as locals.
  test::LoopbackDataService patch_service_{kPatchCatalog};
  client::TeskClientSettings patch_settings_;
};

TEST_F(BinaryPatchFetcherTest, PatchCatalogNamesTheIndexPartitionAndReadsPatchesOnline) {
  // The number 10 is the version difference, which becomes the suffix "-10" and so selects
  // partition "G-10" rather than the fixture's "G-3".
  PatchCatalog catalog(kPatchCatalog, 4, 10, patch_settings_);
  EXPECT_EQ(catalog.GetSuffix(), "-10");
  test::LoopbackDataService::Partition partition;
  partition.id = "G-10";
  partition.data_handle = "h10";
  patch_service_.AddPartition("patch-index", partition);
  patch_service_.SetBlob("patch-index", "h10", "index ten");

  for (int round = 0; round < 2; ++round) {
    const auto index = Answer<dataservice::read::DataResponse>(
        [&](auto callback) { catalog.GetPatchIndex("G", {}, callback); });
    ASSERT_TRUE(index.IsSuccessful()) << index.GetError().GetMessage();
    EXPECT_EQ(std::string(index.GetResult()->begin(), index.GetResult()->end()), "index ten");
    const auto patch = Answer<dataservice::read::DataResponse>(
        [&](auto callback) { catalog.GetPatchData("patch-layer", "direct", {}, callback); });
    ASSERT_TRUE(patch.IsSuccessful()) << patch.GetError().GetMessage();
  }
  // The index came from the cache the second time; the patch did not.
  std::size_t index_blobs = 0;
  for (const auto& request : patch_service_.Requests("blob")) {
    index_blobs += request.target.find("/patch-index/") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(index_blobs, 1U);
  EXPECT_EQ(PatchBlobRequests(), 2U);
}

TEST_F(BinaryPatchFetcherTest, GetPatchNeedsTheIndexInMemory) {
  auto fetcher = MakeFetcher();
  test::LogCapture log;
  const auto before = Patch(*fetcher, "direct");
  ExpectError(before.GetError(), client::ErrorCode::kPreconditionFailed, "Patch index not found in cache");
  EXPECT_TRUE(log.Contains("GetPatch issue, failed to find patch index, catalog='" + std::string(kPatchCatalog) +
                           "', version=4, layer_group='G'"));
  EXPECT_TRUE(patch_service_.Requests().empty());

  // This puts the index into the fetcher's memory, after which a handle is enough: "direct"
  // belongs to no bundle of the quad tree.
  ASSERT_TRUE(Index(*fetcher).IsSuccessful());
  const auto after = Patch(*fetcher, "direct");
  ASSERT_TRUE(after.IsSuccessful()) << after.GetError().GetMessage();
  EXPECT_EQ(std::string(after.GetResult()->begin(), after.GetResult()->end()), "patch by handle");
}

TEST_F(BinaryPatchFetcherTest, BundlePatchOfListedUnlistedAndAncestorOnlyBundles) {
  auto fetcher = MakeFetcher();
  test::LogCapture log;
  // No index was loaded before, so GetBundlePatch fetches it first, finds 5 listed and then reads
  // handle "p5" from the quad tree.
  const auto listed = BundlePatch(*fetcher, 5);
  ASSERT_TRUE(listed.IsSuccessful()) << listed.GetError().GetMessage();
  EXPECT_EQ(std::string(listed.GetResult()->begin(), listed.GetResult()->end()), "patch of 5");
  EXPECT_EQ(PatchBlobRequests(), 1U);

  // 20 is a child of the listed bundle 5 (20 >> 2 is 5), but the list is searched for the bundle
  // itself and not for an ancestor.
  const auto unlisted = BundlePatch(*fetcher, 20);
  ExpectError(unlisted.GetError(), client::ErrorCode::kNotFound, "Resource not found");
  EXPECT_TRUE(log.Contains("FetchPatch issue, failed to find a bundle patch for a bundle, catalog='" +
                           std::string(kPatchCatalog) + "', version=4, patch_layer_id='patch-layer', bundle=20"));

  // 21 is listed, but the service has only its parent's patch.
  const auto ancestor = BundlePatch(*fetcher, 21);
  EXPECT_EQ(ancestor.GetError().GetErrorCode(), client::ErrorCode::kNotFound);
  EXPECT_TRUE(log.Contains("the patch belongs to another tile"));
}

// An index that does not read, or an empty one, is damaged data: it is
// neither kept in memory nor in the cache, and the next call reads again.
TEST_F(BinaryPatchFetcherTest, IndexThatDoesNotReadIsNotKeptAndRefusesPatches) {
  // In a protobuf number a byte of 0xff says that another byte follows, so the first body ends
  // inside a number and cannot be parsed.
  for (const std::string& body : {std::string("\xff\xff\xff", 3), std::string()}) {
    patch_service_.SetBlob("patch-index", "hidx", body);
    auto fetcher = MakeFetcher();
    test::LogCapture log;
    const auto index = Index(*fetcher);
    ASSERT_FALSE(index.IsSuccessful());
    EXPECT_EQ(index.GetError().GetErrorCode(), client::ErrorCode::kInvalidResponse);
    EXPECT_TRUE(log.Contains("Downloaded data does not read, dropped")) << body.size();
    // GetPatch does not load the index, so it still finds none, while GetBundlePatch below
    // downloads again and meets the same damage.
    ExpectError(Patch(*fetcher, "direct").GetError(), client::ErrorCode::kPreconditionFailed,
                "Patch index not found in cache");
    EXPECT_EQ(BundlePatch(*fetcher, 5).GetError().GetErrorCode(), client::ErrorCode::kInvalidResponse);
    EXPECT_FALSE(fetcher->ContainsPatch(geo::TileKey::FromQuadKey64(5), "G"));
  }
}

TEST_F(BinaryPatchFetcherTest, ConcurrentIndexDownloadsShareOneIndex) {
  auto held = std::make_shared<test::Gate>();
  // Two answers are held back, one for the index query of each call below. Had the first been
  // answered early, the second call could take the index from memory and nothing would run
  // concurrently.
  patch_service_.ScriptHeld(kIndexQuery, test::LoopbackAnswer(200, patch_service_.PartitionsBody("patch-index")),
                            held);
  patch_service_.ScriptHeld(kIndexQuery, test::LoopbackAnswer(200, patch_service_.PartitionsBody("patch-index")),
                            held);
  auto fetcher = MakeFetcher();
  std::promise<BinaryPatchFetcher::PatchIndexResponse> first;
  std::promise<BinaryPatchFetcher::PatchIndexResponse> second;
  fetcher->GetPatchIndex("G", {}, Into(first));
  fetcher->GetPatchIndex("G", {}, Into(second));
  held->Open();
  auto first_future = first.get_future();
  auto second_future = second.get_future();
  const auto a = Take(first_future);
  const auto b = Take(second_future);
  ASSERT_TRUE(a.IsSuccessful() && b.IsSuccessful());
  EXPECT_EQ(a.GetResult(), b.GetResult());
}

TEST_F(BinaryPatchFetcherTest, BackgroundIndexLoadRunsOncePerGroup) {
  auto held = std::make_shared<test::Gate>();
  patch_service_.ScriptHeld(kIndexQuery, test::LoopbackAnswer(200, patch_service_.PartitionsBody("patch-index")),
                            held);
  auto fetcher = MakeFetcher();
  const auto bundle = geo::TileKey::FromQuadKey64(5);
  // The calls answer at once with false or an empty list while the index query is held. These ten
  // calls may start just one load, which the request counts at the end confirm.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(fetcher->ContainsPatch(bundle, "G"));
    EXPECT_TRUE(fetcher->GetRequiredSourceBundles(bundle, "G").empty());
  }
  held->Open();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The load finishes at some moment after the gate opens, so the test polls. The deadline turns a
  // lost load into a failed expectation instead of an endless loop.
  while (!fetcher->ContainsPatch(bundle, "G") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(fetcher->ContainsPatch(bundle, "G"));
  EXPECT_EQ(patch_service_.Requests("query").size(), 1U);
  EXPECT_EQ(patch_service_.Requests("blob").size(), 1U);
}

TEST_F(BinaryPatchFetcherTest, DestroyingTheFetcherDuringABackgroundLoadEndsIt) {
  patch_service_.ScriptHeld(kIndexQuery, test::LoopbackAnswer(503), hold_);
  auto fetcher = MakeFetcher();
  EXPECT_FALSE(fetcher->ContainsPatch(geo::TileKey::FromQuadKey64(5), "G"));
  const auto start = std::chrono::steady_clock::now();
  // The test does not open hold_, so reset must end the load itself instead of waiting for the
  // held answer.
  fetcher.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(BinaryPatchFetcherTest, PatchIndexesOfSeveralGroups) {
  auto fetcher = MakeFetcher();
  test::LogCapture log;
  const auto empty = Answer<BinaryPatchFetcher::PatchIndexesResponse>(
      [&](auto callback) { fetcher->GetPatchIndexes({}, {}, callback); });
  ExpectError(empty.GetError(), client::ErrorCode::kPreconditionFailed, "Precondition failed");
  EXPECT_TRUE(log.Contains("GetPatchIndexes, layer groups list is empty"));

  // A repeated name still answers.
  const auto repeated = Answer<BinaryPatchFetcher::PatchIndexesResponse>(
      [&](auto callback) { fetcher->GetPatchIndexes({"G", "G"}, {}, callback); });
  ASSERT_TRUE(repeated.IsSuccessful()) << repeated.GetError().GetMessage();
  EXPECT_EQ(repeated.GetResult().size(), 1U);

  // All in memory: answered before the call returns.
  std::optional<BinaryPatchFetcher::PatchIndexesResponse> at_once;
  // No waiting here: the callback has to run inside the call, because "G" is in memory from the
  // step before. An answer that came later would leave at_once empty.
  fetcher->GetPatchIndexes({"G"}, {}, [&at_once](BinaryPatchFetcher::PatchIndexesResponse r) { at_once = r; });
  ASSERT_TRUE(at_once.has_value());
  EXPECT_TRUE(at_once->IsSuccessful());

  // A group without index fails the call.
  const auto missing = Answer<BinaryPatchFetcher::PatchIndexesResponse>(
      [&](auto callback) { fetcher->GetPatchIndexes({"G", "H"}, {}, callback); });
  // "H" has no partition in the index layer. "G" was in memory, yet no partial result is handed
  // out.
  EXPECT_FALSE(missing.IsSuccessful());
  EXPECT_TRUE(missing.GetResult().empty());
}

TEST_F(BinaryPatchFetcherTest, PatchPartitionsOfTheIndexLayer) {
  test::LoopbackDataService::Partition partition;
  partition.id = "p";
  partition.data_handle = "direct";
  // The partition goes into "patch-layer", not into the index layer. The fetcher learns that name
  // from the index of "G", which it has to load first.
  patch_service_.AddPartition("patch-layer", partition);
  auto fetcher = MakeFetcher();
  const auto listed = Answer<BinaryPatchFetcher::PartitionsResponse>(
      [&](auto callback) { fetcher->GetPatchPartitions("G", {"p"}, {}, callback); });
  ASSERT_TRUE(listed.IsSuccessful()) << listed.GetError().GetMessage();
  ASSERT_EQ(listed.GetResult().GetPartitions().size(), 1U);
  EXPECT_EQ(listed.GetResult().GetPartitions()[0].GetDataHandle(), "direct");

  std::vector<std::string> streamed;
  // Partitions arrive one by one in the first callback, and the second reports the end. The vector
  // is read after that final answer, when nothing is added any more.
  const auto done = Answer<BinaryPatchFetcher::StreamResponse>([&](auto callback) {
    fetcher->StreamPatchPartitions(
        "G", [&streamed](dataservice::read::model::Partition p) { streamed.push_back(p.GetPartition()); }, callback,
        {});
  });
  ASSERT_TRUE(done.IsSuccessful()) << done.GetError().GetMessage();
  EXPECT_EQ(streamed, std::vector<std::string>{"p"});
}

}  // namespace patch_fetcher_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
