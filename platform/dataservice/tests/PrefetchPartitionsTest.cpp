/*
 * Sends partition prefetches to a loopback service and compares the response, the progress
 * reports, the cached entries and the recorded requests with what the ids should give. Serve fills
 * the layer, Prefetch runs one request to its end on a new client, and BlobHandles reads back
 * which blobs were asked for. The service and the cache belong to the fixture, so what one
 * prefetch stores is there for the next within a test. The last test brings its own scheduler and
 * stalls it, to make a request arrive while its client is shutting down.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "platform/dataservice/read/VersionedLayerClientImpl.h"
#include "platform/dataservice/tests/LayerFixture.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"

namespace tesk::dataservice::read {
namespace {

// Partition prefetches of layer "L" at catalog version 7. Without a
// scheduler every task runs inside the call that adds it, so batches answer
// and downloads run in the order they are scheduled.
class PrefetchPartitionsTest : public LayerFixture {
 protected:
  // Handle and blob text derive from the id, "p1" giving "h-p1" and "data of p1", so a test can
  // work out both. Ids not passed here are unknown to the layer.
  void Serve(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
      service_.AddPartition(kLayer, Part(id, "h-" + id));
      service_.SetBlob(kLayer, "h-" + id, "data of " + id);
    }
  }

  // Ids(2) gives "x0" and "x1". Tests use them as filler the layer does not know, to push the
  // served ids to a chosen side of a batch boundary.
  static std::vector<std::string> Ids(std::size_t count, const std::string& prefix = "x") {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i) {
      ids.push_back(prefix + std::to_string(i));
    }
    return ids;
  }

  // Clearing first keeps the reports of an earlier call out of the counts. The status callback
  // appends without a lock, which holds as long as settings_ has no scheduler and the callback
  // runs on this thread.
  PrefetchPartitionsResponse Prefetch(std::vector<std::string> ids) {
    statuses_.clear();
    VersionedLayerClientImpl client(catalog_, kLayer, 7, settings_);
    return client
        .PrefetchPartitions(PrefetchPartitionsRequest().WithPartitionIds(std::move(ids)),
                            [this](PrefetchPartitionsStatus status) { statuses_.push_back(status); })
        .GetFuture()
        .get();
  }

  // The handle is the last path segment, as in ".../data/h-p3", and the list keeps the order in
  // which the service recorded the requests.
  std::vector<std::string> BlobHandles() const {
    std::vector<std::string> handles;
    for (const auto& request : service_.Requests("blob")) {
      handles.push_back(request.path.substr(request.path.rfind('/') + 1));
    }
    return handles;
  }

  std::vector<PrefetchPartitionsStatus> statuses_;
};

TEST_F(PrefetchPartitionsTest, IdsAreQueriedInBatchesOfAHundred) {
  Serve({"other"});
  // The pairs sit on both sides of the boundary: 100 ids still fit one query, 101 need two, and
  // 250 make 100 + 100 + 50.
  for (const auto& [ids, batches] : std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}, {100, 1}, {101, 2}, {250, 3}}) {
    SCOPED_TRACE(ids);
    test::LogCapture log;
    // Recorded requests pile up over the rounds, so each round counts the difference.
    const std::size_t before = service_.Requests("query").size();
    // The layer holds none of them.
    const auto response = Prefetch(Ids(ids));
    EXPECT_EQ(service_.Requests("query").size() - before, batches);
    EXPECT_TRUE(log.Contains("Starting queries, requests=" + std::to_string(batches)));
    ASSERT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.GetError().GetErrorCode(), client::ErrorCode::kUnknown);
    EXPECT_EQ(response.GetError().GetHttpStatus(), -9);
    EXPECT_EQ(response.GetError().GetMessage(), "No partitions were prefetched.");
    EXPECT_TRUE(statuses_.empty());
  }
}

TEST_F(PrefetchPartitionsTest, LaterBatchesAreDownloadedFirst) {
  Serve({"p1", "p2", "p3"});
  auto ids = Ids(98);
  // p1 and p2 in front of 98 unknown ids fill the first batch of 100, which leaves p3 alone in the
  // second.
  ids.insert(ids.begin(), {"p1", "p2"});
  ids.push_back("p3");
  const auto response = Prefetch(ids);
  ASSERT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
  EXPECT_EQ(BlobHandles(), (std::vector<std::string>{"h-p3", "h-p1", "h-p2"}));
  // The result lists the partitions in download order, not in the order of the request.
  EXPECT_EQ(response.GetResult().partition_ids, (std::vector<std::string>{"p3", "p1", "p2"}));
  ASSERT_EQ(statuses_.size(), 3u);
  for (std::size_t i = 0; i < statuses_.size(); ++i) {
    EXPECT_EQ(statuses_[i].completed_partitions, i + 1);
    // The total counts the three partitions found, not the 101 ids asked for, and is already final
    // in the first report.
    EXPECT_EQ(statuses_[i].total_partitions, 3u);
  }
  EXPECT_GT(statuses_[0].transferred_bytes, std::string("data of p3").size()) << "the queries count from the start";
  EXPECT_EQ(Stored(DataKey("h-p2")), "data of p2");
  EXPECT_NE(Stored(PartitionKey("p2", 7)), "<none>");
}

TEST_F(PrefetchPartitionsTest, CachedDataCountsAndUnknownIdsAreLeftOut) {
  test::LogCapture log;
  Serve({"a", "b"});
  // The blob of "a" is put in the cache without its metadata, so the id still has to be queried
  // before the data is found under handle "h-a".
  ASSERT_TRUE(cache_->Write(DataKey("h-a"), std::make_shared<std::vector<std::uint8_t>>(3, 'a'), cache::DefaultCache::kDefaultExpiry).IsSuccessful());
  const auto response = Prefetch({"a", "b", "c"});
  ASSERT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
  // "a" counts as prefetched though no blob was downloaded for it, and the unknown "c" neither
  // fails the request nor enters the total.
  EXPECT_EQ(response.GetResult().partition_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(BlobHandles(), (std::vector<std::string>{"h-b"}));
  EXPECT_EQ(statuses_.back().total_partitions, 2u);
  EXPECT_TRUE(log.Contains("PrefetchPartitions: catalog=" + catalog_.ToCatalogVKNString() + ", using key=L^3[a, ...]*500"));
}

TEST_F(PrefetchPartitionsTest, AFailedBatchIsLeftOutWhileTheOthersAreFetched) {
  test::LogCapture log;
  Serve({"p1", "p3", "p4", "p5"});
  // One scripted answer serves one query: the first batch gets the 500, the second the normal
  // answer.
  service_.Script("/query/v1/layers/L/partitions", {test::LoopbackAnswer(500, "broken")});
  auto ids = Ids(99);
  // p1 and 99 unknown ids make up the failing batch of 100; p3, p4 and p5 form the second one.
  ids.insert(ids.begin(), "p1");
  ids.insert(ids.end(), {"p3", "p4", "p5"});
  const auto response = Prefetch(ids);
  ASSERT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
  EXPECT_EQ(response.GetResult().partition_ids, (std::vector<std::string>{"p3", "p4", "p5"}));
  EXPECT_EQ(statuses_.back().total_partitions, 3u);
  EXPECT_TRUE(log.Contains("PrefetchPartitions: getting versioned partitions failed"));

  // Every batch failing gives the first error.
  service_.Script("/query/v1/layers/L/partitions", {test::LoopbackAnswer(500, "broken")});
  // One id makes one batch. p1 was in the batch that failed above, so its metadata is not cached
  // and a query has to go out.
  const auto failed = Prefetch({"p1"});
  ASSERT_FALSE(failed.IsSuccessful());
  EXPECT_EQ(failed.GetError().GetHttpStatus(), 500);
}

TEST_F(PrefetchPartitionsTest, RefusedRequests) {
  test::LogCapture log;
  const auto empty = Prefetch({});
  EXPECT_EQ(empty.GetError().GetErrorCode(), client::ErrorCode::kInvalidArgument);
  EXPECT_EQ(empty.GetError().GetMessage(), "Empty partitions list");
  EXPECT_TRUE(log.Contains("PrefetchPartitions: invalid request, catalog=" + catalog_.ToCatalogVKNString() +
                           ", key=L^0*500"));

  // Without a known version the latest is asked for, and its failure passed on.
  VersionedLayerClientImpl unversioned(catalog_, kLayer, std::nullopt, settings_);
  const auto no_version =
      unversioned.PrefetchPartitions(PrefetchPartitionsRequest().WithPartitionIds({"a"}).WithBillingTag("bt"), nullptr)
          .GetFuture()
          .get();
  EXPECT_EQ(no_version.GetError().GetHttpStatus(), 404);
  EXPECT_TRUE(log.Contains("PrefetchPartitions: getting catalog version failed, catalog=" +
                           catalog_.ToCatalogVKNString() + ", key=L^1[a, ...]$bt*500"));
}

TEST_F(PrefetchPartitionsTest, APrefetchOnAClosingClientAnswersCancelled) {
  // A read's callback starts a prefetch while the client is being destroyed.
  auto scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(1);
  test::Gate gate;
  // This task holds the pool's single thread, so the read below stays queued until the gate opens.
  scheduler->EnqueueTask([&gate] { gate.Wait(); }, 1000);
  settings_.task_scheduler = scheduler;
  auto client = std::make_unique<VersionedLayerClientImpl>(catalog_, kLayer, 7, settings_);
  std::promise<PrefetchPartitionsResponse> answer;
  // reset() empties the unique_ptr before the destructor runs, so the callback needs the raw
  // pointer to reach the client being destroyed.
  VersionedLayerClientImpl* closing = client.get();
  client->GetData(DataRequest().WithDataHandle("h"), [&answer, closing](DataResponse) {
    closing->PrefetchPartitions(
        PrefetchPartitionsRequest().WithPartitionIds({"a"}),
        [&answer](PrefetchPartitionsResponse response) { answer.set_value(std::move(response)); }, nullptr);
  });
  // Capturing starts before the destroying thread does, so the line waited for below cannot be
  // missed.
  test::LogCapture log;
  // The destruction gets a thread of its own because this one must stay free to open the gate.
  std::thread destroyer([&client] { client.reset(); });
  // The line shows that the client has begun to close with the read still pending. Opening the
  // gate earlier could let the callback run on a client that is still open.
  EXPECT_FALSE(log.WaitForLine([](const std::string& line) {
                    return line.find("Finishing, canceling 1 tasks.") != std::string::npos;
                  }).empty());
  gate.Open();
  destroyer.join();
  auto future = answer.get_future();
  // The bounded wait turns a callback that is not called into a test failure instead of a hang.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto response = future.get();
  EXPECT_EQ(response.GetError().GetErrorCode(), client::ErrorCode::kCancelled);
  EXPECT_EQ(response.GetError().GetMessage(), "Cancelled");
}

}  // namespace
}  // namespace tesk::dataservice::read
