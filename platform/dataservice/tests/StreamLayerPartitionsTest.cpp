/*
 * Streams a layer's partition list from a local metadata service and checks which partitions
 * arrive, in what order, and what the completion is told. Tests prepare the service and the
 * settings first, then call Stream, which collects the ids and blocks until the completion has
 * come. Partitions are handed out while the body is still being parsed, so they can arrive ahead
 * of an error, and a retried download can deliver some of them twice. Where the two scheduler
 * setups differ in timing, the tests ask Concurrent().
 */
#include <gtest/gtest.h>

#include <rapidjson/error/error.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dataservice/read/VersionedLayerClientImpl.h"
#include "platform/dataservice/tests/LayerFixture.h"
#include "tests/support/Gate.h"

namespace tesk::dataservice::read {
namespace {

using Outcome = VersionedLayerClientImpl::NoResultResponse;

// Scripted answers are matched by this path, so its layer has to be the one kLayer names.
constexpr char kPartitionsPath[] = "/metadata/v1/layers/L/partitions";
constexpr std::size_t kLongList = 10000;

struct Streamed {
  std::vector<std::string> ids;
  Outcome answer;
};

// Runs with no scheduler (both tasks inline, the download first) and with a
// pool of four threads (download and parse at the same time).
class StreamLayerPartitionsTest : public LayerFixture, public ::testing::WithParamInterface<std::size_t> {
 protected:
  // The latest version, 5, differs from the 7 that Client pins by default, so the version in a
  // request shows whether it was looked up or given.
  StreamLayerPartitionsTest() {
    if (GetParam() > 0) {
      settings_.task_scheduler = client::TeskClientSettingsFactory::CreateDefaultTaskScheduler(GetParam());
    }
    service_.SetLatestVersion(5);
  }

  // One worker would not do: download and parse each need a thread to overlap.
  bool Concurrent() const { return GetParam() > 1; }

  // Passing nullopt leaves the version open, and the client then has to ask the service for the
  // latest one before it can list partitions.
  std::unique_ptr<VersionedLayerClientImpl> Client(std::optional<std::int64_t> version = 7) {
    return std::make_unique<VersionedLayerClientImpl>(catalog_, kLayer, version, settings_);
  }

  // Adds partitions "0", "1", "2" and so on, and returns the ids in the order in which the stream
  // is expected to deliver them.
  std::vector<std::string> AddPartitions(std::size_t count) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i) {
      ids.push_back(std::to_string(i));
      service_.AddPartition(kLayer, Part(ids.back(), "handle-" + ids.back(), static_cast<std::int64_t>(i)));
    }
    return ids;
  }

  // Streams the layer; `seen` is told how many partitions arrived so far.
  Streamed Stream(VersionedLayerClientImpl& client, PartitionsRequest request = PartitionsRequest(),
                  std::function<void(std::size_t)> seen = nullptr,
                  std::function<void(client::CancellationToken)> started = nullptr) {
    // Shared with both callbacks, so the collected data lives as long as either of them does.
    auto streamed = std::make_shared<Streamed>();
    std::promise<void> done;
    auto token = client.StreamLayerPartitions(
        std::move(request),
        [streamed, seen](model::Partition partition) {
          streamed->ids.push_back(partition.GetPartition());
          if (seen) {
            seen(streamed->ids.size());
          }
        },
        [streamed, &done](Outcome answer) {
          // The answer is stored before the promise is set. Waiting on the future then makes the
          // writes of a pool thread visible to the thread that reads them.
          streamed->answer = std::move(answer);
          done.set_value();
        });
    // With no scheduler the stream has already ended by now, so a token passed on here can only
    // affect a run with a pool.
    if (started) {
      started(token);
    }
    // A completion that never comes shows up as a failed check after 60 seconds.
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return *streamed;
  }
};

TEST_P(StreamLayerPartitionsTest, LongListInSmallPiecesArrivesInOrder) {
  const auto ids = AddPartitions(kLongList);
  // Seven bytes are less than one partition object, so every object is split over several pieces
  // and the parser has to carry on across their borders.
  service_.SetChunkSize(7);
  // The temporary client lives to the end of the full expression, so it outlasts the stream.
  const auto streamed = Stream(*Client());
  ASSERT_TRUE(streamed.answer.IsSuccessful()) << streamed.answer.GetError().GetMessage();
  EXPECT_EQ(streamed.ids, ids);
  const auto requests = service_.Requests("metadata");
  // A pinned version needs no lookup, which leaves the list as the single metadata request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].target.find("version=7"), std::string::npos);
}

TEST_P(StreamLayerPartitionsTest, RetriedDownloadDeliversTheFirstPartitionsAgain) {
  // One attempt here means one retry after the first request, hence the two requests counted
  // below.
  settings_.retry_settings.max_attempts = 1;
  const auto ids = AddPartitions(kLongList);
  const std::string body = service_.PartitionsBody(kLayer);
  // The first attempt breaks off after the second partition's object.
  const std::size_t second_end = body.find("},{", body.find("},{") + 1) + 2;
  service_.Script(kPartitionsPath, {test::LoopbackAnswer(503, body.substr(0, second_end)).Chunked(7)});
  auto first_two_parsed = std::make_shared<test::Gate>();
  if (Concurrent()) {
    // The retry is answered once the parse has read the first attempt's two.
    service_.ScriptHeld(kPartitionsPath, test::LoopbackAnswer(200, body).Chunked(7), first_two_parsed);
  } else {
    // No held answer here: the gate is opened from the parse, which inline starts only after the
    // download has ended, so the download would wait for something that comes after it. The
    // service's own list serves as the retry.
    service_.SetChunkSize(7);
  }
  const auto streamed = Stream(*Client(), PartitionsRequest(), [&](std::size_t count) {
    if (count == 2) {
      first_two_parsed->Open();
    }
  });
  ASSERT_TRUE(streamed.answer.IsSuccessful()) << streamed.answer.GetError().GetMessage();
  EXPECT_EQ(service_.Requests("metadata").size(), 2u);
  std::vector<std::string> expected;
  if (Concurrent()) {
    // Partitions already handed out are not taken back, so with a pool the ids run "0", "1", "0",
    // "1", "2" and on, 10002 in all. A consumer has to cope with repeats.
    expected = {"0", "1"};
  }
  // Without a scheduler the download ends before the parse begins, so only
  // the last attempt's body is read.
  expected.insert(expected.end(), ids.begin(), ids.end());
  EXPECT_EQ(streamed.ids, expected);
}

TEST_P(StreamLayerPartitionsTest, AnswersOfTheService) {
  using test::LoopbackAnswer;
  // Left open after the first object, so that each case can add its own ending.
  const std::string one = R"({"partitions":[{"partition":"1","dataHandle":"h"})";
  const std::string two = R"({"partitions":[{"partition":"2","dataHandle":"h"}]})";
  struct Case {
    const char* name;
    std::vector<LoopbackAnswer> answers;
    client::ErrorCode code;
    // Zero marks a case that must succeed; its code and message are then not looked at. For a
    // parse failure the status carries the RapidJSON error code, not an HTTP status.
    std::int32_t status;
    const char* message;
    std::vector<std::string> delivered;
  };
  // Partition "1" is delivered even where the body later proves bad, because it is handed out
  // before the rest is read. In the refused value case the syntax is fine, but a boolean where the
  // id should be makes the handler stop the reader, which RapidJSON reports as termination.
  const Case cases[] = {
      {"empty list", {LoopbackAnswer(200, R"({"partitions":[]})")}, client::ErrorCode::kUnknown, 0, "", {}},
      // The layer is not known: the error text is no list, and the status wins.
      {"404", {}, client::ErrorCode::kNotFound, 404, "", {}},
      // An error text, then the list on the retry, read from its start.
      {"retried error text",
       {LoopbackAnswer(503, "<html>busy</html>"), LoopbackAnswer(200, one + "]}").Delay(std::chrono::milliseconds(100))},
       client::ErrorCode::kUnknown, 0, "", {"1"}},
      {"refused value", {LoopbackAnswer(200, one + R"(,{"partition":true}]})")}, client::ErrorCode::kUnknown,
       rapidjson::kParseErrorTermination, "Parsing error", {"1"}},
      {"broken syntax", {LoopbackAnswer(200, one + " x]}")}, client::ErrorCode::kUnknown,
       rapidjson::kParseErrorArrayMissCommaOrSquareBracket, "Parsing error", {"1"}},
      {"cut off with success", {LoopbackAnswer(200, one + ",")}, client::ErrorCode::kUnknown,
       rapidjson::kParseErrorValueInvalid, "Parsing error", {"1"}},
      // The list is the whole body: what follows the document fails it, a
      // zero byte (the reader's end of input) included.
      {"zero byte and junk", {LoopbackAnswer(200, one + "]}" + std::string("\0junk", 5))},
       client::ErrorCode::kUnknown, rapidjson::kParseErrorDocumentRootNotSingular, "Parsing error", {"1"}},
      {"zero byte alone", {LoopbackAnswer(200, one + "]}" + std::string(1, '\0'))}, client::ErrorCode::kUnknown,
       rapidjson::kParseErrorDocumentRootNotSingular, "Parsing error", {"1"}},
      {"zero byte and a second list", {LoopbackAnswer(200, one + "]}" + std::string(1, '\0') + two)},
       client::ErrorCode::kUnknown, rapidjson::kParseErrorDocumentRootNotSingular, "Parsing error", {"1"}},
      {"a second list", {LoopbackAnswer(200, one + "]}\n" + two)}, client::ErrorCode::kUnknown,
       rapidjson::kParseErrorDocumentRootNotSingular, "Parsing error", {"1"}},
      {"trailing white space", {LoopbackAnswer(200, one + "]}  \r\n\t \n")}, client::ErrorCode::kUnknown, 0, "",
       {"1"}},
  };
  settings_.retry_settings.max_attempts = 1;
  // One client serves all cases, so state left over from a failed stream would upset the next one.
  auto client = Client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto answer : c.answers) {
      // Answers are queued one by one and used in that order; a case without answers gets the
      // service's own reply.
      service_.Script(kPartitionsPath, {answer.Chunked(5)});
    }
    const auto streamed = Stream(*client);
    EXPECT_EQ(streamed.ids, c.delivered);
    if (c.status == 0) {
      EXPECT_TRUE(streamed.answer.IsSuccessful()) << streamed.answer.GetError().GetMessage();
      continue;
    }
    ASSERT_FALSE(streamed.answer.IsSuccessful());
    EXPECT_EQ(streamed.answer.GetError().GetErrorCode(), c.code);
    EXPECT_EQ(streamed.answer.GetError().GetHttpStatus(), c.status);
    EXPECT_EQ(streamed.answer.GetError().GetMessage(), c.message);
  }
}

TEST_P(StreamLayerPartitionsTest, BodyCutOffByTheNetworkAnswersTheNetworkError) {
  // The server announces 1000 bytes but sends far fewer. The JSON is unfinished as well, so there
  // are two failures, and the network error has to win over the parse error.
  service_.Script(kPartitionsPath, {test::LoopbackAnswer(200, R"({"partitions":[{"partition":"1","dataHandle":"h"})")
                                        .AnnounceLength(1000)});
  const auto streamed = Stream(*Client());
  EXPECT_EQ(streamed.ids, std::vector<std::string>{"1"});
  ASSERT_FALSE(streamed.answer.IsSuccessful());
  EXPECT_EQ(streamed.answer.GetError().GetErrorCode(), client::ErrorCode::kNetworkConnection);
  // The network's text, never an empty one.
  EXPECT_FALSE(streamed.answer.GetError().GetMessage().empty());
}

TEST_P(StreamLayerPartitionsTest, CacheOnlyRequestWithIdsStreamsTheWholeLayer) {
  const auto ids = AddPartitions(3);
  // Neither the cache-only option nor the id list narrows a stream: all three partitions arrive,
  // and from the network. The fields and the billing tag do reach the request.
  const auto streamed = Stream(*Client(std::nullopt), PartitionsRequest()
                                                          .WithFetchOption(client::CacheOnly)
                                                          .WithPartitionIds({"1"})
                                                          .WithAdditionalFields({"dataSize"})
                                                          .WithBillingTag("bill"));
  ASSERT_TRUE(streamed.answer.IsSuccessful()) << streamed.answer.GetError().GetMessage();
  EXPECT_EQ(streamed.ids, ids);
  const auto requests = service_.Requests("metadata");
  ASSERT_EQ(requests.size(), 2u);
  // The request before this one looked up the latest version, which is where version=5 comes from.
  EXPECT_EQ(requests[1].path, kPartitionsPath);
  for (const char* part : {"version=5", "additionalFields=dataSize", "billingTag=bill"}) {
    EXPECT_NE(requests[1].target.find(part), std::string::npos) << requests[1].target;
  }
}

TEST_P(StreamLayerPartitionsTest, UnresolvedVersionReachesTheCompletion) {
  AddPartitions(2);
  // The lookup now answers 404. The partitions added above would arrive if the stream went on
  // regardless, and a second metadata request would show that the list had been asked for.
  service_.SetLatestVersion(std::nullopt);
  const auto streamed = Stream(*Client(std::nullopt));
  EXPECT_TRUE(streamed.ids.empty());
  EXPECT_EQ(streamed.answer.GetError().GetHttpStatus(), 404);
  EXPECT_EQ(service_.Requests("metadata").size(), 1u);
}

TEST_P(StreamLayerPartitionsTest, CancelWhileTheParserWaitsForBytes) {
  if (!Concurrent()) {
    GTEST_SKIP() << "without a scheduler the call returns only when all is done";
  }
  // This answer sends nothing, so the stream can end only through the cancel.
  service_.Script(kPartitionsPath, {test::LoopbackAnswer().Hang()});
  const auto streamed = Stream(*Client(), PartitionsRequest(), nullptr, [&](client::CancellationToken token) {
    // Cancelling before the request has reached the server would test a task that has not got that
    // far. After ten seconds the cancel is sent anyway, so the loop cannot spin forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service_.Requests("metadata").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    token.Cancel();
  });
  EXPECT_TRUE(streamed.ids.empty());
  EXPECT_EQ(streamed.answer.GetError().GetErrorCode(), client::ErrorCode::kCancelled);
  EXPECT_EQ(streamed.answer.GetError().GetHttpStatus(), -5);
  EXPECT_EQ(streamed.answer.GetError().GetMessage(), "Cancelled");
}

// The value is the number of pool threads, with 0 for no scheduler at all.
INSTANTIATE_TEST_SUITE_P(Schedulers, StreamLayerPartitionsTest, ::testing::Values(0u, 4u),
                         [](const auto& param_info) { return param_info.param == 0 ? "Inline" : "Pool4"; });

}  // namespace
}  // namespace tesk::dataservice::read
