#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/AggregatedCallbacksAsync.h"
#include "mapsdk/datastore/common/AggregatedResponseHelper.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/MultiRequestResult.h"
#include "mapsdk/datastore/common/UniqueType.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/ErrorCode.h"
#include "platform/core/client/NetworkStatistics.h"
#include "tests/support/RefusedAllocations.h"

namespace {
namespace aggregation_test {

using tesk::client::ApiError;
using tesk::client::ApiResponse;
using tesk::client::CancellationToken;
using tesk::quellan::datastore::AggregatedCallbacksAsync;
using tesk::quellan::datastore::AggregatedResponseHelper;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::MultiRequestResult;
using tesk::quellan::datastore::UniqueType;

using Text = ApiResponse<std::string, Error>;
using Number = ApiResponse<int, ApiError>;

TEST(AggregatedResponseHelperTest, SecondBeforeFirstJoinsOnceInTemplateOrder) {
  int calls = 0;
  std::pair<std::string, int> joined;
  auto helper = std::make_shared<AggregatedResponseHelper<Text, Number>>([&](Text first, Number second) {
    ++calls;
    joined = {first.GetResult(), second.GetResult()};
  });
  helper->SetSecond(Number(1));
  helper->SetSecond(Number(2));  // replaces the earlier answer of its slot
  EXPECT_EQ(calls, 0);
  helper->SetFirst(Text(std::string("first")));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(joined, std::make_pair(std::string("first"), 2));

  helper->SetFirst(Text(std::string("again")));  // joined already: nothing
  helper->SetSecond(Number(3));
  EXPECT_EQ(calls, 1);
}

struct SourceTag {};
struct TargetTag {};

TEST(AggregatedResponseHelperTest, TaggedAnswersOfOneTypeFillTheirOwnSlots) {
  using Source = UniqueType<Text, SourceTag>;
  using Target = UniqueType<Text, TargetTag>;
  std::vector<std::string> order;
  auto helper = std::make_shared<AggregatedResponseHelper<Source, Target, Number>>(
      [&](Source source, Target target, Number number) {
        order = {source.Get().GetResult(), static_cast<Text&>(target).GetResult(),
                 std::to_string(number.GetResult())};
      });
  helper->Set(Target(Text(std::string("target"))));
  helper->Set(Number(7));
  EXPECT_TRUE(order.empty());
  helper->Set(Source(Text(std::string("source"))));
  EXPECT_EQ(order, (std::vector<std::string>{"source", "target", "7"}));
}

TEST(AggregatedCallbacksAsyncTest, EveryCallbackGetsItsOwnCopyInOrder) {
  using Aggregator = AggregatedCallbacksAsync<std::string>;
  Aggregator aggregator;
  aggregator.OnResponse(Aggregator::Response(std::string("nobody")));  // no callbacks: nothing

  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    aggregator.AddCallback([&seen, i](Aggregator::Response response) {
      std::string value = response.MoveResult();
      seen.push_back(std::to_string(i) + value);
      response = Aggregator::Response(std::string("changed"));  // its own copy only
    });
  }
  aggregator.OnResponse(Aggregator::Response(std::string("x"), tesk::client::NetworkStatistics(1, 2)));
  EXPECT_EQ(seen, (std::vector<std::string>{"0x", "1x", "2x"}));
  aggregator.OnResponse(Aggregator::Response(std::string("y")));  // the list was emptied
  EXPECT_EQ(seen.size(), 3u);
}

// A caller whose continuation throws, out of memory, keeps none of the
// callers after it from its answer; the exception still reaches whoever
// delivered the answer.
TEST(AggregatedCallbacksAsyncTest, ACallbackThatThrowsLeavesNoLaterCallerWaiting) {
  using Aggregator = AggregatedCallbacksAsync<std::string>;
  Aggregator aggregator;
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    aggregator.AddCallback([&seen, i](Aggregator::Response response) {
      seen.push_back(std::to_string(i) + response.GetResult());
      if (i == 0) {
        throw std::bad_alloc();
      }
    });
  }
  EXPECT_THROW(aggregator.OnResponse(Aggregator::Response(std::string("x"))), std::bad_alloc);
  EXPECT_EQ(seen, (std::vector<std::string>{"0x", "1x", "2x"}));
}

// Callers tied to their contexts: those that cancel while the answer is
// being handed out, before their turn, are answered cancelled instead and
// skipped; one that cancels after its answer changes nothing. The request
// has answered, so the last of them leaving does not cancel it. Each caller
// is answered once.
TEST(AggregatedCallbacksAsyncTest, ACallerThatCancelsDuringTheAnswerIsAnsweredOnceCancelled) {
  using Aggregator = AggregatedCallbacksAsync<std::string>;
  Aggregator aggregator;
  std::vector<tesk::client::CancellationContext> contexts(3);
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto id = aggregator.AddCallback([&seen, &contexts, i](Aggregator::Response response) {
      seen.push_back(std::to_string(i) + (response.IsSuccessful() ? response.GetResult() : "cancelled"));
      if (i == 0) {
        contexts[2].CancelOperation();  // not their turn yet
        contexts[1].CancelOperation();
        contexts[0].CancelOperation();  // answered already
      }
    });
    ASSERT_TRUE(id);
    aggregator.Follow(*id, contexts[i]);
  }
  aggregator.OnResponse(Aggregator::Response(std::string("x")));
  EXPECT_EQ(seen, (std::vector<std::string>{"0x", "2cancelled", "1cancelled"}));
  EXPECT_FALSE(aggregator.GetContext().IsCancelled());
}

// Once every caller has left, the request is cancelled and nobody joins it.
TEST(AggregatedCallbacksAsyncTest, TheLastCallerToLeaveCancelsTheRequest) {
  using Aggregator = AggregatedCallbacksAsync<std::string>;
  Aggregator aggregator;
  tesk::client::CancellationContext first;
  tesk::client::CancellationContext second;
  int cancelled = 0;
  const auto count = [&cancelled](Aggregator::Response response) {
    cancelled += response.GetError().GetErrorCode() == tesk::client::ErrorCode::kCancelled ? 1 : 0;
  };
  aggregator.Follow(*aggregator.AddCallback(count), first);
  aggregator.Follow(*aggregator.AddCallback(count), second);
  first.CancelOperation();
  EXPECT_EQ(cancelled, 1);
  EXPECT_FALSE(aggregator.GetContext().IsCancelled());
  second.CancelOperation();
  EXPECT_EQ(cancelled, 2);
  EXPECT_TRUE(aggregator.GetContext().IsCancelled());
  Aggregator::Callback late = count;
  EXPECT_FALSE(aggregator.AddCallback(std::move(late)));
  EXPECT_TRUE(late);  // refused, and left as it was
  aggregator.OnResponse(Aggregator::Response(std::string("x")));  // the cancelled request's answer: nobody
  EXPECT_EQ(cancelled, 2);
}

// A caller whose cancel cannot be followed for want of memory (refused from
// each allocation of Follow in turn) still joins the shared request: Follow
// throws nothing, so the starter still starts it, and that caller is
// answered once by the request's answer; it is no caller that left, so the
// other caller's cancel leaves the request running.
TEST(AggregatedCallbacksAsyncTest, ACallerWhoseCancelCannotBeFollowedIsStillAnsweredByTheRequest) {
  using Aggregator = AggregatedCallbacksAsync<std::string>;
  for (std::size_t allowed = 0;; ++allowed) {
    SCOPED_TRACE("allocations allowed in Follow: " + std::to_string(allowed));
    Aggregator aggregator;
    std::vector<std::string> answers;
    const auto record = [&answers](Aggregator::Response response) {
      answers.push_back(response.IsSuccessful() ? response.GetResult() : std::string("cancelled"));
    };
    tesk::client::CancellationContext starter;
    tesk::client::CancellationContext other;
    const auto id = aggregator.AddCallback(record);
    ASSERT_TRUE(id);
    bool refused = false;
    bool threw = false;
    {
      const tesk::test::RefusedAllocations no_memory(allowed);
      try {
        aggregator.Follow(*id, starter);
      } catch (...) {
        threw = true;
      }
      refused = no_memory.AnyRefused();
    }
    EXPECT_FALSE(threw) << "Follow let its want of memory out";
    aggregator.Follow(*aggregator.AddCallback(record), other);
    other.CancelOperation();
    EXPECT_FALSE(aggregator.GetContext().IsCancelled()) << "the starter still waits";
    aggregator.OnResponse(Aggregator::Response(std::string("x")));
    EXPECT_EQ(answers, (std::vector<std::string>{"cancelled", "x"}));
    if (!refused) {
      break;
    }
  }
}

}  // namespace aggregation_test
}  // namespace
