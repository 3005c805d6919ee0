/*
 * Runs PrefetchIndexes against the loopback service and checks which blob requests it makes, what
 * a later cache-only read finds and how failures become one answer. The test fixture lists groups
 * A and B with one serialized index each, so a name like C has no partition. Prefetch turns the
 * callback into a blocking call. RebuildPrefetchError is first checked alone on hand-made errors,
 * and then a scripted 503 shows the same result through a whole prefetch.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/catalog/CatalogIndexes.h"
#include "mapsdk/catalog/src/IndexPrefetchError.h"
#include "mapsdk/catalog/tests/CatalogFixture.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace index_prefetch_test {

using PrefetchIndexMessage = ::com::varnok::platform::schema::quellan::v1::index::LayerGroupIndex;

TEST(IndexPrefetchError, KeptErrorsWithAStatusAreRebuiltFromIt) {
  struct Row {
    std::int32_t status;
    client::ErrorCode code;
    // Follows the status, not the code: -7 and 408 both give kRequestTimeout, but only 408 may be
    // retried.
    bool retryable;
  };
  using E = client::ErrorCode;
  const Row rows[] = {
      {-1, E::kNetworkConnection, false}, {-2, E::kAccessDenied, false},      {-3, E::kServiceUnavailable, false},
      {-4, E::kOffline, false},           {-5, E::kCancelled, false},         {-6, E::kAccessDenied, false},
      {-7, E::kRequestTimeout, false},    {-8, E::kTooManyRequests, false},   {400, E::kBadRequest, false},
      {401, E::kAccessDenied, false},     {403, E::kAccessDenied, false},     {404, E::kNotFound, false},
      {408, E::kRequestTimeout, true},    {412, E::kPreconditionFailed, false}, {419, E::kRequestTimeout, true},
      {429, E::kTooManyRequests, true},   {440, E::kRequestTimeout, true},    {500, E::kInternalFailure, true},
      {503, E::kServiceUnavailable, true}, {504, E::kRequestTimeout, true},   {509, E::kTooManyRequests, true},
      {598, E::kRequestTimeout, true},    {599, E::kRequestTimeout, true},
  };
  for (const auto& row : rows) {
    const client::ApiError kept(row.status, "message");
    // Guards the row: an error without a kind is passed through unchanged, so it would not
    // exercise the rebuild at all.
    ASSERT_NE(kept.GetErrorCode(), E::kUnknown) << row.status;
    const auto answer = RebuildPrefetchError(kept);
    EXPECT_EQ(answer.GetErrorCode(), row.code) << row.status;
    EXPECT_EQ(answer.GetHttpStatus(), row.status);
    // The empty text marks a rebuilt error, since the kept one carried "message".
    EXPECT_EQ(answer.GetMessage(), "") << row.status;
    EXPECT_EQ(answer.ShouldRetry(), row.retryable) << row.status;
  }
  // Without a status that names a kind, or without a kind: unchanged.
  for (const auto& kept : {client::ApiError(E::kServiceUnavailable, "no status", true),
                           client::ApiError(418, "teapot"), client::ApiError(-9, "none")}) {
    // Expectations are read from the kept error itself, so they hold whatever defaults its
    // constructor fills in.
    const auto answer = RebuildPrefetchError(kept);
    EXPECT_EQ(answer.GetErrorCode(), kept.GetErrorCode());
    EXPECT_EQ(answer.GetHttpStatus(), kept.GetHttpStatus());
    EXPECT_EQ(answer.GetMessage(), kept.GetMessage());
    EXPECT_EQ(answer.ShouldRetry(), kept.ShouldRetry());
  }
  // Code 0 with 404: unchanged.
  client::ApiError unknown(E::kUnknown, "gone");
  EXPECT_EQ(RebuildPrefetchError(unknown).GetMessage(), "gone");
}

/// A catalog whose blob reads of one data handle are refused as invalid
/// arguments.
class PrefetchRefusingCatalog : public InspectableCatalog {
 public:
  using InspectableCatalog::InspectableCatalog;

  void GetData(const std::string& layer, std::optional<std::string> partition_id,
               std::optional<std::string> data_handle, client::FetchOptions fetch_option,
               std::optional<std::uint32_t> priority, client::CancellationContext context,
               Callback<dataservice::read::DataResponse> callback) override {
    // hB is the handle the fixture gives group B. The refusal is delivered inside this call,
    // before GetData returns, so the caller must cope with an answer that arrives while it is
    // still starting downloads.
    if (data_handle == "hB") {
      callback(client::ApiError(client::ErrorCode::kInvalidArgument, "refused"));
      return;
    }
    InspectableCatalog::GetData(layer, std::move(partition_id), std::move(data_handle), fetch_option, priority,
                                std::move(context), std::move(callback));
  }
};

class CatalogIndexesPrefetchTest : public CatalogFixture {
 protected:
  CatalogIndexesPrefetchTest() {
    PrefetchIndexMessage message;
    // One root with one size keeps both lists equally long, and a reader should find exactly one
    // bundle.
    message.add_bundle_roots(5);
    message.add_bundle_sizes(10);
    for (const char* group : {"A", "B"}) {
      const std::string handle = std::string("h") + group;
      test::LoopbackDataService::Partition partition;
      partition.id = group;
      partition.data_handle = handle;
      partition.data_size = 4;
      service_.AddPartition("index", partition);
      service_.SetBlob("index", handle, message.SerializeAsString());
    }
  }

  // Into keeps a reference to the local promise, so this must wait for the answer before
  // returning.
  static CatalogIndexes::PrefetchResponse Prefetch(CatalogIndexes& indexes, const std::vector<std::string>& names) {
    std::promise<CatalogIndexes::PrefetchResponse> answer;
    indexes.PrefetchIndexes(names, {}, Into(answer));
    auto future = answer.get_future();
    return Take(future);
  }
};

TEST_F(CatalogIndexesPrefetchTest, BlobsAreCachedAndAMissingGroupIsMocked) {
  auto catalog = MakeCatalog();
  CatalogIndexes indexes(*catalog, settings_);
  const auto answer = Prefetch(indexes, {"A", "B", "C"});
  ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
  // Three names but two downloads: C has no partition and therefore no blob to fetch.
  EXPECT_EQ(service_.Requests("blob").size(), 2U);

  // Everything is in the cache now.
  auto offline = MakeCatalog(7, false);
  // Shares settings_, and with it the cache, with the online catalog, but starts with no index in
  // memory.
  CatalogIndexes reader(*offline, settings_);
  const auto cached = reader.GetIndexesFromCache({"A", "B", "C"});
  ASSERT_TRUE(cached.IsSuccessful()) << cached.GetError();
  // C counts too, so the prefetch must have left a record of the missing group and not just
  // skipped it.
  EXPECT_EQ(cached.GetResult().size(), 3U);
  EXPECT_EQ(cached.GetResult().at("A")->GetBundles().size(), 1U);
}

TEST_F(CatalogIndexesPrefetchTest, IndexesInMemoryReadOnlyTheMetadata) {
  auto catalog = MakeCatalog();
  CatalogIndexes indexes(*catalog, settings_);
  std::promise<CatalogIndexes::IndexesResponse> loaded;
  indexes.GetIndexes({"A", "B"}, client::OnlineIfNotFound, {}, Into(loaded));
  auto future = loaded.get_future();
  ASSERT_TRUE(Take(future).IsSuccessful());
  // Counted after the load, so a difference below can come from the prefetch alone.
  const std::size_t blobs = service_.Requests("blob").size();

  ASSERT_TRUE(Prefetch(indexes, {"A", "B"}).IsSuccessful());
  EXPECT_EQ(service_.Requests("blob").size(), blobs);
}

TEST_F(CatalogIndexesPrefetchTest, FailedDownloadIsAnsweredByItsStatus) {
  // The fixture sets max_attempts to 0, so this failure reaches the prefetch without a retry. B's
  // blob stays available.
  service_.Script("/blob/v1/layers/index/data/hA", {test::LoopbackAnswer(503, "busy")});
  auto catalog = MakeCatalog();
  CatalogIndexes indexes(*catalog, settings_);
  const auto answer = Prefetch(indexes, {"A", "B"});
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError().GetErrorCode(), client::ErrorCode::kServiceUnavailable);
  EXPECT_EQ(answer.GetError().GetHttpStatus(), 503);
  // The body "busy" is gone because the answer is rebuilt from status 503, which also makes it
  // kServiceUnavailable and retryable.
  EXPECT_EQ(answer.GetError().GetMessage(), "");
  EXPECT_TRUE(answer.GetError().ShouldRetry());
}

TEST_F(CatalogIndexesPrefetchTest, InvalidArgumentIsNoFailure) {
  Catalog::CatalogSettings catalog_settings;
  catalog_settings.version = 7;
  // Built directly because MakeCatalog creates an InspectableCatalog, which would not refuse hB.
  PrefetchRefusingCatalog catalog(kCatalog, catalog_settings, settings_, true);
  CatalogIndexes indexes(catalog, settings_);
  const auto answer = Prefetch(indexes, {"A", "B"});
  // B's refusal is left out of the outcome, unlike the 503 above, which fails the whole prefetch.
  EXPECT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
}

TEST_F(CatalogIndexesPrefetchTest, CancelledMetadataReadIsTheAnswer) {
  // Keeps the metadata query pending so that the cancellation below arrives before its answer. The
  // fixture's destructor opens the gate.
  Hold("/query/v1/layers/index/partitions");
  auto catalog = MakeCatalog();
  CatalogIndexes indexes(*catalog, settings_);
  test::LogCapture log;
  client::CancellationContext context;
  std::promise<CatalogIndexes::PrefetchResponse> answer;
  indexes.PrefetchIndexes({"A"}, context, Into(answer));
  context.CancelOperation();
  auto future = answer.get_future();
  ExpectCancelled(Take(future).GetError());
  // The line names GetIndexes although PrefetchIndexes was called, so changing that log text
  // affects this test as well.
  EXPECT_TRUE(log.Contains("GetIndexes, cancelled"));
}

}  // namespace index_prefetch_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
