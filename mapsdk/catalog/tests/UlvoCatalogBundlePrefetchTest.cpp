/*
 * Drives the prefetch of one bundle against loopback services for the catalog and for the patches,
 * and judges it by the answer, the requests received, the cache and the log. The fixture publishes
 * a target bundle and a patch blob that does not apply, so with these two a right answer has to
 * come from a full download. Where a patch is to be considered, a test makes the catalog ready and
 * publishes a patch index saying which source bundles the target is built from. The cache outlives
 * the catalogs, so loops remove the cached bundle before they prefetch again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/catalog/DownloadedBlobCheck.h"
#include "mapsdk/catalog/tests/PrefetchPatchFixture.h"
#include "mapsdk/datastore/common/DataMismatch.h"
#include "platform/cache/KeyGenerator.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace bundle_prefetch_test {

namespace read = dataservice::read;
using State = UlvoCatalog::PatchingState;

const geo::TileKey kRoot(1, 2, 3);

PartitionRecord Record(const std::string& id, const std::string& handle, std::int64_t size,
                       const std::string& crc = "0badc0de") {
  read::model::Partition partition;
  partition.SetPartition(id);
  partition.SetDataHandle(handle);
  partition.SetDataSize(size);
  partition.SetCrc(crc);
  return PartitionRecord(std::move(partition));
}

std::string Text(const read::model::Data& data) { return data ? std::string(data->begin(), data->end()) : ""; }

class UlvoCatalogBundlePrefetchTest : public PrefetchPatchFixture {
 protected:
  // Both arrays carry a terminating null that is not part of the blob, so sizes are taken as
  // sizeof minus one: 13 bytes here and 29 for the patch.
  static constexpr char kTarget[] = "target bundle";
  static constexpr char kPatchBytes[] = "patch bytes that do not apply";

  UlvoCatalogBundlePrefetchTest() {
    PublishBundle(kRoot, "htgt", kTarget);
    patch_service_.SetBlob("patch-layer", "hpatch", kPatchBytes);
  }

  // The target's record holds the true size and checksum of the published bytes, which lets an
  // intact download pass and a changed one fail.
  static PartitionRecord Bundle() {
    const std::string bytes = kTarget;
    return Record(kRoot.ToTileId(), "htgt", sizeof(kTarget) - 1, Crc({bytes.begin(), bytes.end()}));
  }
  static PartitionRecord Patch() { return Record(kRoot.ToTileId(), "hpatch", sizeof(kPatchBytes) - 1); }

  std::string MetadataKey() const {
    return cache::KeyGenerator::CreatePartitionKey(kCatalog, kGroup, kRoot.ToTileId(), kVersion);
  }

  // Blocks until the callback has run, which keeps the lambda's captures by reference valid. An
  // empty patch means that no patch record is offered.
  static read::DataResponse Prefetch(UlvoCatalog& catalog, std::optional<PartitionRecord> patch,
                                     client::CancellationContext context = {}) {
    return Await<read::DataResponse>([&](auto callback) {
      catalog.PrefetchBundleAsPartition(kGroup, Bundle(), patch, context, callback);
    });
  }

  static std::size_t BlobRequests(const test::LoopbackDataService& service, const std::string& path) {
    std::size_t count = 0;
    for (const auto& request : service.Requests("blob")) {
      count += request.path == path ? 1 : 0;
    }
    return count;
  }
  std::size_t TargetDownloads() const { return BlobRequests(service_, "/blob/v1/layers/lg/data/htgt"); }
};

TEST_F(UlvoCatalogBundlePrefetchTest, OfflineAnswersAtOnceAndWritesNothing) {
  auto catalog = MakeCatalog(false);
  test::LogCapture log;
  std::optional<read::DataResponse> answer;
  catalog->PrefetchBundleAsPartition(kGroup, Bundle(), Patch(), {},
                                     [&answer](read::DataResponse response) { answer = std::move(response); });
  // Checked without waiting: the callback has to run before the call returns, which is also why it
  // may capture a local by reference.
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->IsSuccessful());
  EXPECT_EQ(answer->GetError().GetErrorCode(), client::ErrorCode::kOffline);
  EXPECT_EQ(answer->GetError().GetHttpStatus(), -9);
  EXPECT_EQ(answer->GetError().GetMessage(), "Offline");
  EXPECT_FALSE(generalized_->Contains(MetadataKey()));
  EXPECT_TRUE(log.Contains("PrefetchBundleAsPartition not allowed in offline mode"));
}

TEST_F(UlvoCatalogBundlePrefetchTest, MetadataIsWrittenBeforeTheDownloadAndTakenBackWhenItFails) {
  auto catalog = MakeCatalog();
  // Holding the blob's answer stops the prefetch between its two steps, so the cache can be
  // examined while the download is still open.
  Hold("/blob/v1/layers/lg/data/htgt");
  std::promise<read::DataResponse> answer;
  auto future = answer.get_future();
  catalog->PrefetchBundleAsPartition(kGroup, Bundle(), std::nullopt, {}, Into(answer));
  // The key is written out here, since the remaining checks get it from KeyGenerator and would
  // follow a change in its format unnoticed.
  EXPECT_EQ(MetadataKey(), "vkn:local:data::acct:roads::lg::" + kRoot.ToTileId() + "::180::partition");
  const auto stored = generalized_->Get(MetadataKey());
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *Bundle().ToJson());
  hold_->Open();
  // The held answer is a 503 and retries are off: no data arrived, so the
  // partition is not claimed.
  EXPECT_FALSE(Take(future).IsSuccessful());
  EXPECT_FALSE(generalized_->Contains(MetadataKey()));
  // A second prefetch brings the bundle; a later failure (a cancelled
  // context) keeps the metadata of the cached bundle.
  const auto fetched = Prefetch(*catalog, std::nullopt);
  ASSERT_TRUE(fetched.IsSuccessful()) << fetched.GetError().GetMessage();
  EXPECT_EQ(Text(fetched.GetResult()), kTarget);
  // The context is cancelled before the call, so this prefetch fails although the bundle is
  // cached. Taking the metadata back here, as after the 503, would leave a cached bundle with no
  // partition pointing to it.
  client::CancellationContext cancelled;
  cancelled.CancelOperation();
  ExpectCancelled(Prefetch(*catalog, std::nullopt, cancelled).GetError());
  EXPECT_TRUE(generalized_->Contains(MetadataKey()));
}

TEST_F(UlvoCatalogBundlePrefetchTest, BundleThatDoesNotMatchItsRecordIsNotKept) {
  // Both plain roads: without patching, and the fall-back of a patch that
  // cannot be used.
  for (const State state : {State::kNotStarted, State::kReady}) {
    SCOPED_TRACE(static_cast<int>(state));
    // The last step of a round caches the intact bundle. Left there, it would answer the next
    // round's prefetch, and the scripted damaged answer would not be fetched.
    generalized_->Remove(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kGroup, "htgt"));
    auto catalog = MakeCatalog();
    if (state == State::kReady) {
      MakeReady(*catalog);
    }
    // The length is the same 13 bytes, with just the last letter changed: a size comparison passes
    // it, and the checksum is what has to reject it.
    service_.Script("/blob/v1/layers/lg/data/htgt", {test::LoopbackAnswer(200, "target bundlE")});
    test::LogCapture log;
    const auto damaged = Prefetch(*catalog, Patch());
    ASSERT_FALSE(damaged.IsSuccessful());
    EXPECT_EQ(DownloadError(damaged.GetError()), Error::kInvalidData);
    EXPECT_TRUE(log.Contains("Downloaded data does not match its metadata")) << damaged.GetError().GetMessage();
    EXPECT_FALSE(catalog->IsPartitionCached(kGroup, kRoot.ToTileId()));
    EXPECT_FALSE(generalized_->Contains(MetadataKey()));

    // The record's size bounds the download, not the default ceiling.
    service_.Script("/blob/v1/layers/lg/data/htgt", {test::LoopbackAnswer(200, std::string(2 * 1024 * 1024, 'x'))});
    // 2,097,152 bytes arrive against the 13 announced, so the error has to be the one about size
    // and not a checksum mismatch.
    const auto oversized = Prefetch(*catalog, Patch());
    ASSERT_FALSE(oversized.IsSuccessful());
    EXPECT_TRUE(DownloadedBlobCheck::IsPastItsAnnouncedSize(oversized.GetError()))
        << oversized.GetError().GetMessage();
    EXPECT_FALSE(generalized_->Contains(MetadataKey()));

    // Both scripted answers are spent, so the service sends the published bundle. Success here
    // shows that neither failure left something behind that blocks a retry.
    const auto intact = Prefetch(*catalog, Patch());
    ASSERT_TRUE(intact.IsSuccessful()) << intact.GetError().GetMessage();
    EXPECT_EQ(Text(intact.GetResult()), kTarget);
    EXPECT_TRUE(catalog->IsPartitionCached(kGroup, kRoot.ToTileId()));
  }
}

TEST_F(UlvoCatalogBundlePrefetchTest, WithoutPatchingTheBundleIsDownloadedByHandle) {
  // A patch record is given each time; only a catalog that patches counts
  // the item, and set-up still running takes the plain road too.
  struct Case {
    State state;
    bool ready_parts;
    bool with_patcher;
    std::uint64_t items;
  };
  for (const Case& c : {Case{State::kNotStarted, false, false, 0}, Case{State::kInitializing, false, false, 1},
                        Case{State::kFailed, false, false, 1}, Case{State::kReady, true, false, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.state));
    generalized_->Remove(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kGroup, "htgt"));
    auto catalog = MakeCatalog();
    if (c.ready_parts) {
      MakeReady(*catalog, c.with_patcher);
    }
    catalog->SetPatchingState(c.state);
    // Both counters are read before the prefetch and compared by difference, as the services and
    // the statistics carry over from the earlier rows.
    const auto before = ReceivedItems();
    const std::size_t downloads = TargetDownloads();
    test::LogCapture log;
    const auto answer = Prefetch(*catalog, Patch());
    ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
    EXPECT_EQ(Text(answer.GetResult()), kTarget);
    EXPECT_EQ(TargetDownloads(), downloads + 1);
    EXPECT_EQ(ReceivedItems(), before + c.items);
    // The fall-back messages start with this name, so its absence shows that the plain road was
    // taken from the start and not after a failed attempt to patch.
    EXPECT_FALSE(log.Contains("PrefetchBundleAsPartition"));
    EXPECT_TRUE(patch_service_.Requests("blob").empty());
  }
}

TEST_F(UlvoCatalogBundlePrefetchTest, BundleRebuiltFromTwoSourcesIsDownloaded) {
  auto catalog = MakeCatalog();
  MakeReady(*catalog);
  // The index names two sources for the target, the root itself and its child 0. That makes
  // dependencies_count 2 in the message below and rules the patch out before its blob is
  // requested.
  PublishPatchIndex({{kRoot, {kRoot, kRoot.GetChild(0)}}});
  test::LogCapture log;
  const auto answer = Prefetch(*catalog, Patch());
  ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
  EXPECT_EQ(Text(answer.GetResult()), kTarget);
  EXPECT_TRUE(log.Contains(
      "PrefetchBundleAsPartition_OnIndexFetched issue, bundle could not be patched, fallback to normal download, "
      "vkn='vkn:local:data::acct:roads', target_version=180, layer_group='lg', dependencies_count=2, "
      "target_bundle=" +
      kRoot.ToTileId()));
  EXPECT_EQ(BlobRequests(patch_service_, "/blob/v1/layers/patch-layer/data/hpatch"), 0U);
  EXPECT_EQ(TargetDownloads(), 1U);
}

TEST_F(UlvoCatalogBundlePrefetchTest, FailedPatchAnswersTheDownloadWithThePatchTraffic) {
  // The source bundle is cached by partition id only; the patch does not
  // apply to it, so the bundle is downloaded after the patch.
  auto catalog = MakeCatalog();
  CacheSourceBundleById(kRoot, "hsrc", "source");
  MakeReady(*catalog);
  // An empty source list leaves the bundle of the same tile as the one source, so here the patch
  // is fetched and tried, unlike with two sources.
  PublishPatchIndex({{kRoot, {}}});
  test::LogCapture log;
  const auto answer = Prefetch(*catalog, Patch());
  ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
  EXPECT_EQ(Text(answer.GetResult()), kTarget);
  EXPECT_EQ(BlobRequests(patch_service_, "/blob/v1/layers/patch-layer/data/hpatch"), 1U);
  EXPECT_EQ(TargetDownloads(), 1U);
  // Traffic of the failed patch is added to that of the download: at least 13 + 29 = 42 bytes. It
  // is a lower bound, because the payload may count more than the blobs' bodies.
  EXPECT_GE(answer.GetPayload().GetBytesDownloaded(), sizeof(kTarget) - 1 + sizeof(kPatchBytes) - 1);
  EXPECT_TRUE(log.Contains(
      "PrefetchBundleAsPartition_OnPatchFetched issue, patching failed, fallback to normal download, "
      "vkn='vkn:local:data::acct:roads', target_version=180, layer_group='lg', bundle='" +
      kRoot.ToTileId() + "'"));
}

TEST_F(UlvoCatalogBundlePrefetchTest, BundleIsPatchedFromTheSourceCachedByIdOnly) {
  using Sample = test::BundlePatchSample;
  const geo::TileKey root = Sample::Root();
  const auto target = SampleTarget();
  CacheSourceBundleById(root, "sample-source", AsText(Sample::Source()));
  // The target is published too, so the zero downloads checked below mean that the patch did the
  // work and not that the target was unavailable.
  PublishBundle(root, "sample-target", AsText(target));
  patch_service_.SetBlob("patch-layer", "sample-patch", Sample::Patch().SerializeAsString());
  PublishPatchIndex({{root, {}}});
  auto catalog = MakeCatalog();
  MakeReady(*catalog);
  read::model::Partition bundle_partition;
  bundle_partition.SetPartition(root.ToTileId());
  bundle_partition.SetDataHandle("sample-target");
  bundle_partition.SetDataSize(static_cast<std::int64_t>(target.size()));
  bundle_partition.SetCrc(Crc(target));
  // A size of 1 and the default checksum do not describe the serialized patch, yet the prefetch is
  // expected to succeed: what has to match is the rebuilt bundle and its own record.
  const PartitionRecord patch = Record(root.ToTileId(), "sample-patch", 1);
  const auto patched = [] { return NetworkStatisticsRecorder::Instance().GetTotals().patched_bundles; };
  const auto before = patched();
  const auto answer = Await<read::DataResponse>([&](auto callback) {
    catalog->PrefetchBundleAsPartition(kGroup, PartitionRecord(std::move(bundle_partition)), patch, {}, callback);
  });
  ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
  ASSERT_TRUE(answer.GetResult());
  EXPECT_EQ(*answer.GetResult(), target);
  EXPECT_EQ(patched(), before + 1);
  EXPECT_EQ(BlobRequests(patch_service_, "/blob/v1/layers/patch-layer/data/sample-patch"), 1U);
  EXPECT_EQ(BlobRequests(service_, "/blob/v1/layers/lg/data/sample-target"), 0U);
  // A rebuilt bundle is stored under the target's own handle, next to its partition metadata, so a
  // later read by handle finds it without patching again.
  const auto stored = generalized_->Get(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kGroup, "sample-target"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, target);
  EXPECT_TRUE(generalized_->Contains(
      cache::KeyGenerator::CreatePartitionKey(kCatalog, kGroup, root.ToTileId(), kVersion)));
}

}  // namespace bundle_prefetch_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
