/*
 * Checks how DataRepository reads blobs: from the cache or the service, together with other
 * readers of the same blob, and by partition id or data handle. Repositories are built per call
 * but share the fixture's mutex_storage_, through which parallel reads of one handle meet. The
 * tests with two readers hold the first download at the service with gates while a second read
 * starts. The others run their reads one after another and look at fetch options, failed cache
 * writes and byte counts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/dataservice/read/repositories/DataCacheRepository.h"
#include "platform/dataservice/read/repositories/DataRepository.h"
#include "platform/dataservice/tests/LayerFixture.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"

namespace tesk::dataservice::read::repository {
namespace {

using test::LoopbackAnswer;

constexpr char kBlobPath[] = "/blob/v1/layers/L/data/h";

class DataRepositoryTest : public LayerFixture {
 protected:
  // The repository is new on each call, so only the common mutex_storage_ lets two reads meet at
  // the same name; with separate storages both would download.
  DataRepository Repository() { return DataRepository(catalog_, settings_, lookup_, mutex_storage_); }

  DataResponse Blob(client::FetchOptions option, bool fail_on_cache_write_error = false,
                    client::CancellationContext context = {}) {
    model::Partition partition;
    partition.SetDataHandle("h");
    return Repository().GetBlobData(kLayer, "blob", partition, option, std::nullopt, std::move(context),
                                    fail_on_cache_write_error);
  }

  // Two reads of one blob where the first download is held at the service
  // until the second read waits for the same name.
  std::pair<DataResponse, DataResponse> JoinedReads(LoopbackAnswer answer) {
    // arrived opens once the first request is at the service, so the second read starts while the
    // first still holds the name. release keeps that download unfinished until then.
    test::Gate arrived;
    test::Gate release;
    service_.Server().Route(kBlobPath, [&, answer](const test::RecordedRequest&) {
      arrived.Open();
      release.Wait();
      return answer;
    });
    DataResponse first;
    DataResponse second;
    std::thread one([&] { first = Blob(client::OnlineIfNotFound); });
    EXPECT_TRUE(arrived.Wait());
    std::thread two([&] { second = Blob(client::OnlineIfNotFound); });
    // Nothing signals that the second read is waiting, so it is given 200 ms. If it came later, it
    // would meet a finished download and not join it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release.Open();
    one.join();
    two.join();
    return {std::move(first), std::move(second)};
  }
};

TEST_F(DataRepositoryTest, JoinedReadsDownloadOnce) {
  auto [first, second] = JoinedReads(LoopbackAnswer(200, "bytes"));
  ASSERT_TRUE(first.IsSuccessful());
  ASSERT_TRUE(second.IsSuccessful());
  EXPECT_EQ(Text(first.GetResult()), "bytes");
  EXPECT_GT(first.GetPayload().GetBytesDownloaded(), 0u);
  EXPECT_EQ(Text(second.GetResult()), "bytes");
  // The bytes count for the read that downloaded them; the waiter reports 0 for the same data.
  EXPECT_EQ(second.GetPayload().GetBytesDownloaded(), 0u);
  EXPECT_EQ(service_.Requests("blob").size(), 1u);
  EXPECT_EQ(Stored(DataKey("h")), "bytes");
}

// The waiter is handed the 500 of the first read and sends no request of its own, hence one
// request for two failures.
TEST_F(DataRepositoryTest, WaiterTakesTheFirstDownloadsError) {
  test::LogCapture log;
  auto [first, second] = JoinedReads(LoopbackAnswer(500, "broken"));
  EXPECT_EQ(first.GetError().GetHttpStatus(), 500);
  EXPECT_EQ(second.GetError().GetHttpStatus(), 500);
  EXPECT_EQ(service_.Requests("blob").size(), 1u);
  EXPECT_TRUE(log.Contains("Found error in NamedMutex, aborting, vkn='vkn:local:data::acct:roads', key='h', error=''"));
}

// A cancel, unlike the 500 above, is not handed on to the waiter. It downloads for itself, which
// makes two requests.
TEST_F(DataRepositoryTest, WaiterOfACancelledDownloadTriesItself) {
  test::Gate arrived;
  test::Gate release;
  service_.Server().Route(kBlobPath, [&](const test::RecordedRequest&) {
    arrived.Open();
    release.Wait();
    return LoopbackAnswer(200, "bytes");
  });
  client::CancellationContext cancelled;
  DataResponse first;
  DataResponse second;
  std::thread one([&] { first = Blob(client::OnlineIfNotFound, false, cancelled); });
  ASSERT_TRUE(arrived.Wait());
  std::thread two([&] { second = Blob(client::OnlineIfNotFound); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  cancelled.CancelOperation();
  // The first read must end before release opens; otherwise its download could still finish with
  // 200 and leave the waiter nothing to retry.
  one.join();
  release.Open();
  two.join();
  EXPECT_EQ(first.GetError().GetErrorCode(), client::ErrorCode::kCancelled);
  ASSERT_TRUE(second.IsSuccessful()) << second.GetError().GetMessage();
  EXPECT_EQ(Text(second.GetResult()), "bytes");
  EXPECT_EQ(service_.Requests("blob").size(), 2u);
}

TEST_F(DataRepositoryTest, FetchOptionsAndForbiddenBlobs) {
  service_.SetBlob(kLayer, "h", "online");
  DataCacheRepository(catalog_, cache_).Put(std::make_shared<std::vector<std::uint8_t>>(3, 'c'), kLayer, "h");
  const auto cached = Blob(client::CacheOnly);
  ASSERT_TRUE(cached.IsSuccessful());
  EXPECT_EQ(Text(cached.GetResult()), "ccc");
  // OnlineOnly passes the cache by in both directions: it returns the service's text and leaves
  // ccc stored.
  const auto online = Blob(client::OnlineOnly);
  EXPECT_EQ(Text(online.GetResult()), "online");
  EXPECT_EQ(Stored(DataKey("h")), "ccc");

  // A 403 removes the stored blob even on an OnlineOnly read, so the cache-only read after it
  // finds nothing.
  service_.Script(kBlobPath, {LoopbackAnswer(403, "no")});
  EXPECT_EQ(Blob(client::OnlineOnly).GetError().GetHttpStatus(), 403);
  EXPECT_EQ(Stored(DataKey("h")), "<none>");
  const auto missing = Blob(client::CacheOnly);
  EXPECT_EQ(missing.GetError().GetErrorCode(), client::ErrorCode::kNotFound);
  EXPECT_EQ(missing.GetError().GetMessage(), "CacheOnly: resource not found in cache");

  model::Partition no_handle;
  EXPECT_EQ(Repository()
                .GetBlobData(kLayer, "blob", no_handle, client::OnlineIfNotFound, std::nullopt, {}, false)
                .GetError()
                .GetMessage(),
            "Data handle is missing");
}

// The 100 bytes cannot be stored in the full cache. With the flag set the read fails although the
// download worked; without it the caller still gets the data.
TEST_F(DataRepositoryTest, FailedCacheWriteFailsTheReadOnlyWhenAsked) {
  UseFullCache();
  service_.SetBlob(kLayer, "h", std::string(100, 'x'));
  const auto failed = Blob(client::OnlineIfNotFound, true);
  EXPECT_EQ(failed.GetError().GetErrorCode(), client::ErrorCode::kCacheIO);
  EXPECT_EQ(failed.GetError().GetMessage(), "Cache is full and eviction is disabled");
  const auto kept = Blob(client::OnlineIfNotFound, false);
  ASSERT_TRUE(kept.IsSuccessful());
  EXPECT_EQ(kept.GetResult()->size(), 100u);
}

TEST_F(DataRepositoryTest, VersionedDataByPartitionIdOrHandle) {
  service_.AddPartition(kLayer, Part("P2", "h"));
  service_.SetBlob(kLayer, "h", "data");
  {
    test::LogCapture log;
    const auto none = Repository().GetVersionedData(kLayer, DataRequest().WithPartitionId("P1"), 12, {}, false);
    EXPECT_EQ(none.GetError().GetErrorCode(), client::ErrorCode::kNotFound);
    EXPECT_EQ(none.GetError().GetMessage(), "Partition not found");
    // A read that finds no partition still reports the bytes its query cost.
    EXPECT_GT(none.GetPayload().GetBytesDownloaded(), 0u);
    // The key joins layer, partition id, version and fetch option: the default option gives ^0,
    // OnlineOnly ^1, and a billing tag T adds $T before it.
    EXPECT_TRUE(log.Contains("key='L[P1]@12^0'"));
    Repository().GetVersionedData(
        kLayer, DataRequest().WithPartitionId("P1").WithBillingTag("T").WithFetchOption(client::OnlineOnly), 12, {},
        false);
    EXPECT_TRUE(log.Contains("key='L[P1]@12$T^1'"));
  }
  // Refused although the two agree, since P2 does point to h.
  const auto both =
      Repository().GetVersionedData(kLayer, DataRequest().WithPartitionId("P2").WithDataHandle("h"), 12, {}, false);
  EXPECT_EQ(both.GetError().GetMessage(), "Both data handle and partition id specified");

  const auto queries = service_.Requests("query").size();
  const auto by_id = Repository().GetVersionedData(kLayer, DataRequest().WithPartitionId("P2"), 12, {}, false);
  ASSERT_TRUE(by_id.IsSuccessful());
  EXPECT_EQ(Text(by_id.GetResult()), "data");
  // The blob is 4 bytes long, so a larger count shows that the query's bytes are included.
  EXPECT_GT(by_id.GetPayload().GetBytesDownloaded(), 4u + 0u);
  EXPECT_EQ(service_.Requests("query").size(), queries + 1);
  // A handle needs no partition query, so the query count stays where by_id left it.
  const auto by_handle = Repository().GetVersionedData(kLayer, DataRequest().WithDataHandle("h"), 12, {}, false);
  EXPECT_EQ(Text(by_handle.GetResult()), "data");
  EXPECT_EQ(service_.Requests("query").size(), queries + 1);
}

}  // namespace
}  // namespace tesk::dataservice::read::repository
