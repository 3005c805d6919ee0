/*
 * Exercises the join that gathers the answers of several parts into one answer for the caller. A
 * test makes a join from a callback, a part count and a rule, feeds it by part index through Add
 * or Fail, and checks that the callback ran once, with the merged entries or with one error and
 * its reason. Under kAnySuccess one good part is enough; under kEverySuccess each part must
 * succeed and no key may come twice. Cancel competes with the last part for the single answer,
 * which the closing tests race across threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/MultiRequestJoin.h"
#include "mapsdk/datastore/common/MultiRequestResult.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/thread/OutOfMemory.h"
#include "tests/support/Gate.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore {
namespace {
namespace multi_request_join_test {

using Entries = MultiRequestResult<std::string>;
using Join = MultiRequestJoin<Entries>;
using Response = Join::Response;
using Rule = Join::Rule;

constexpr char kTag[] = "MultiRequestJoinTest";

// The key belongs to the merged result and is independent of the part's index, though many tests
// use the same number for both.
Response Entry(std::size_t key, const std::string& value) { return Response(Entries{{key, value}}); }
Response Failed(Error error, const std::string& reason) { return Response(error, std::string(reason)); }

/// One part's answer: an answer it brings, or a start refused with a cause.
struct Part {
  // Empty means that the start was refused; `refused` and `cause` then say why.
  std::optional<Response> answer;
  Error refused = Error::kNone;
  // Not owned: the text must stay valid until Give has passed it on, as the string literals used
  // here do.
  const char* cause = "";
};

Part Answers(Response answer) { return Part{std::move(answer)}; }
Part Refused(Error error, const char* cause) { return Part{std::nullopt, error, cause}; }

/// What a caller heard, kept in room made before any shortage.
struct Heard {
  std::atomic<int> answers{0};
  std::optional<Response> first;
  // Later answers raise the count but never replace the first one, so a double answer shows as 2
  // while the first stays intact for the checks.
  void operator()(Response answer) {
    if (answers.fetch_add(1) == 0) {
      first.emplace(std::move(answer));
    }
  }
};

// Moves the answer out of the part, so each part can be given only once.
void Give(Join& join, std::size_t index, Part& part) {
  if (part.answer) {
    join.Add(index, std::move(*part.answer));
  } else {
    join.Fail(index, part.refused, part.cause);
  }
}

// When the whole fails, the error and reason are those of the first failure, not of the last or
// the gravest. Parts are given in index order here, so the table does not tell the lowest index
// from the earliest arrival.
TEST(MultiRequestJoinTest, AnswersOnceAfterTheLastPartWithItsRule) {
  struct Case {
    const char* name;
    Rule rule;
    std::vector<Part> parts;
    Error error;  // kNone: success with `entries`
    std::string reason;
    Entries entries;
  };
  std::vector<Case> cases;
  cases.push_back({"all succeed", Rule::kAnySuccess,
                   {Answers(Entry(0, "a")), Answers(Entry(1, "b"))}, Error::kNone, "", {{0, "a"}, {1, "b"}}});
  cases.push_back({"all succeed, every", Rule::kEverySuccess,
                   {Answers(Entry(0, "a")), Answers(Entry(1, "b"))}, Error::kNone, "", {{0, "a"}, {1, "b"}}});
  cases.push_back({"some fail", Rule::kAnySuccess,
                   {Answers(Failed(Error::kNotFound, "")), Answers(Entry(1, "b")),
                    Answers(Failed(Error::kForbidden, "no"))},
                   Error::kNone, "", {{1, "b"}}});
  cases.push_back({"some fail, every", Rule::kEverySuccess,
                   {Answers(Entry(0, "a")), Answers(Failed(Error::kNotFound, "not here")),
                    Answers(Failed(Error::kForbidden, "no"))},
                   Error::kNotFound, "not here", {}});
  cases.push_back({"all fail with different reasons", Rule::kAnySuccess,
                   {Answers(Failed(Error::kNetworkConnectionError, "refused connection")),
                    Answers(Failed(Error::kNotFound, "not here")), Answers(Failed(Error::kForbidden, "no"))},
                   Error::kNetworkConnectionError, "refused connection", {}});
  cases.push_back({"all fail with different reasons, every", Rule::kEverySuccess,
                   {Answers(Failed(Error::kForbidden, "no")), Answers(Failed(Error::kNotFound, "not here"))},
                   Error::kForbidden, "no", {}});
  cases.push_back({"a refused start alone", Rule::kAnySuccess,
                   {Refused(Error::kBadRequest, "bad request"), Answers(Failed(Error::kNotFound, ""))},
                   Error::kBadRequest, "bad request", {}});
  cases.push_back({"a refused start beside a success", Rule::kAnySuccess,
                   {Refused(Error::kUnknown, "out of memory"), Answers(Entry(1, "b"))}, Error::kNone, "",
                   {{1, "b"}}});
  cases.push_back({"a shortage beside a refused start", Rule::kAnySuccess,
                   {Refused(Error::kUnknown, "out of memory"), Refused(Error::kBadRequest, "")}, Error::kUnknown,
                   "out of memory", {}});
  cases.push_back({"a key twice: the first wins", Rule::kAnySuccess,
                   {Answers(Entry(4, "first")), Answers(Entry(4, "second"))}, Error::kNone, "", {{4, "first"}}});
  // The same two parts succeed under kAnySuccess, which drops the second value. Under
  // kEverySuccess the clash itself is the failure, although neither part failed.
  cases.push_back({"a key twice, every", Rule::kEverySuccess,
                   {Answers(Entry(4, "first")), Answers(Entry(4, "second"))}, Error::kInvalidArgument, "", {}});
  // The reason must arrive whole, all 300 characters of it.
  cases.push_back({"a long reason", Rule::kAnySuccess,
                   {Answers(Failed(Error::kUnknown, std::string(300, 'r')))}, Error::kUnknown,
                   std::string(300, 'r'), {}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Heard heard;
    // Heard holds an atomic and cannot be copied, so the join gets a reference. `heard` is
    // declared first and so outlives the join.
    Join join(std::ref(heard), c.parts.size(), c.rule, kTag);
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      // Checked before each part, the last one included: even a failure that already settles the
      // result under kEverySuccess must not be answered early.
      EXPECT_EQ(heard.answers.load(), 0) << "answered before part " << i;
      Give(join, i, c.parts[i]);
    }
    ASSERT_EQ(heard.answers.load(), 1);
    if (c.error == Error::kNone) {
      ASSERT_TRUE(heard.first->IsSuccessful()) << ErrorToString(heard.first->GetError());
      EXPECT_EQ(heard.first->GetResult(), c.entries);
    } else {
      ASSERT_FALSE(heard.first->IsSuccessful());
      EXPECT_EQ(heard.first->GetError(), c.error);
      EXPECT_EQ(heard.first->GetReason(), c.reason);
      // A failed answer carries no entries, even when a part brought some: in "some fail, every"
      // the entry of part 0 is dropped.
      EXPECT_TRUE(heard.first->GetResult().empty());
    }
  }
}

TEST(MultiRequestJoinTest, EachPartCountsOnce) {
  Heard heard;
  Join join(std::ref(heard), 2, Rule::kAnySuccess, kTag);
  join.Add(0, Failed(Error::kNotFound, ""));
  join.Add(0, Entry(0, "again"));  // the same part again: not counted
  join.Fail(7, Error::kForbidden, "");  // no such part
  // Three calls so far, but only part 0 of the two has counted, so the join is still waiting for
  // part 1.
  EXPECT_EQ(heard.answers.load(), 0);
  join.Add(1, Entry(1, "b"));
  ASSERT_EQ(heard.answers.load(), 1);
  // The first answer of part 0, a failure, stands: had the repeat been merged, key 0 would be here
  // too.
  EXPECT_EQ(heard.first->GetResult(), (Entries{{1, "b"}}));
  join.Add(1, Entry(1, "late"));
  join.Cancel();  // answered: nothing
  EXPECT_EQ(heard.answers.load(), 1);
}

TEST(MultiRequestJoinTest, IsFailedOnceTheAnswerCannotBeASuccess) {
  Heard heard;
  Join every(std::ref(heard), 2, Rule::kEverySuccess, kTag);
  EXPECT_FALSE(every.IsFailed());
  every.Add(0, Entry(0, "a"));
  EXPECT_FALSE(every.IsFailed());
  every.Fail(1, Error::kForbidden, "");
  EXPECT_TRUE(every.IsFailed());

  // Reports to the same `heard` as the join above; the count of answers is not looked at in this
  // test.
  Join any(std::ref(heard), 2, Rule::kAnySuccess, kTag);
  any.Fail(0, Error::kForbidden, "");
  EXPECT_FALSE(any.IsFailed());  // the other part may still succeed
  // Cancelling settles the outcome as a failure, although part 1 has not answered.
  any.Cancel();
  EXPECT_TRUE(any.IsFailed());
}

// Each allocation of a join's life refused in turn, once: making it, keeping
// its tokens, and the parts' answers (one of which brings more entries than
// the room made for them). A join that could not be made never answers; one
// that was made answers once, after its last part, with success (a part
// that brought entries kept them), and no part's answer throws.
TEST(MultiRequestJoinTest, AShortageAtEachAllocationStillAnswersOnceAfterTheLast) {
  bool refused = true;
  // Moves the refusal one allocation further each round: with 0 the first one fails, with 1 the
  // second. The loop ends after the first round in which nothing was refused, as `allowed` then
  // covers the whole life of the join.
  for (std::size_t allowed = 0; refused; ++allowed) {
    SCOPED_TRACE(testing::Message() << "refused at allocation " << allowed);
    Heard heard;
    // Made before the shortage: the test's own answers.
    Response wide(Entries{{0, "a"}, {5, "x"}, {6, "y"}, {7, "z"}, {8, "w"}});
    Response second = Entry(1, "b");
    std::unique_ptr<Join> join;
    int answers_before_last = 0;
    {
      // Lives only for the inner block, so that the checks after it can allocate freely.
      test::RefusedAllocations no_memory(allowed, test::RefusedAllocations::Refusal::kOnlyTheNext);
      try {
        join = std::make_unique<Join>(std::ref(heard), 3, Rule::kAnySuccess, kTag);
      } catch (const std::bad_alloc&) {
      }
      if (join) {
        try {
          // Failing to keep a token costs only that token: the parts are still given below, and
          // the join must still answer.
          join->AddCancellationToken(client::CancellationToken([] {}));
        } catch (const std::bad_alloc&) {
        }
        join->Add(0, std::move(wide));
        join->Fail(1, Error::kBadRequest, "bad request");
        // Only noted here and checked after the block, so that no test macro allocates while the
        // refusal is armed.
        answers_before_last = heard.answers.load();
        join->Add(2, std::move(second));
      }
      refused = no_memory.AnyRefused();
    }
    if (!join) {
      // The constructor threw, so no part was given and nobody may have been answered.
      EXPECT_EQ(heard.answers.load(), 0);
      continue;
    }
    EXPECT_EQ(answers_before_last, 0);
    ASSERT_EQ(heard.answers.load(), 1);
    const Response& answer = *heard.first;
    // A single refusal loses at most one part's entry: the other part that
    // brought entries succeeded.
    ASSERT_TRUE(answer.IsSuccessful()) << answer.GetReason();
    EXPECT_FALSE(answer.GetResult().empty());
  }
}

TEST(MultiRequestJoinTest, CancelAnswersOnceAndCancelsEveryToken) {
  Heard heard;
  int cancelled_tokens = 0;
  // The token below captures this pointer by reference. A copy held by a token that the join
  // itself keeps would make a cycle of ownership.
  auto join = std::make_shared<Join>(std::ref(heard), 3, Rule::kAnySuccess, kTag);
  // A token that answers at once when cancelled, as a part may; that answer
  // arrives while the join cancels and is dropped.
  join->AddCancellationToken(client::CancellationToken([&] {
    ++cancelled_tokens;
    // Enters the join again while Cancel is still running: the test would hang if Cancel ran its
    // tokens under a lock that Add also takes.
    join->Add(0, Entry(0, "late"));
  }));
  join->AddCancellationToken(client::CancellationToken([&] { ++cancelled_tokens; }));
  join->Add(1, Entry(1, "early"));

  join->Cancel();
  // The second call neither answers again nor runs the tokens again: the count below is 2, not 4.
  join->Cancel();
  ASSERT_EQ(heard.answers.load(), 1);
  EXPECT_FALSE(heard.first->IsSuccessful());
  EXPECT_EQ(heard.first->GetError(), Error::kRequestCancelled);
  // The entry of part 1 came before the cancel, yet it is not handed out with the cancelled
  // answer.
  EXPECT_TRUE(heard.first->GetResult().empty());
  EXPECT_EQ(cancelled_tokens, 2);

  // A token that comes after the cancel is not kept but cancelled during the call, so that work
  // started late is stopped too.
  join->AddCancellationToken(client::CancellationToken([&] { ++cancelled_tokens; }));  // cancelled at once
  EXPECT_EQ(cancelled_tokens, 3);
  join->Add(0, Entry(0, "after"));
  join->Add(2, Entry(2, "after"));
  EXPECT_EQ(heard.answers.load(), 1);
}

// With a single part, the one Add is also the last, so each round pits a complete answer directly
// against Cancel.
TEST(MultiRequestJoinTest, CancelRacingTheLastAnswerAnswersOnce) {
  for (int round = 0; round < 1000; ++round) {
    std::atomic<int> answers{0};
    auto join = std::make_shared<Join>([&answers](Response) { ++answers; }, 1, Rule::kAnySuccess, kTag);
    test::Gate start;
    std::thread answerer([&] {
      start.Wait();
      join->Add(0, Entry(0, "tile"));
    });
    start.Open();
    join->Cancel();
    // Joined before the count is read: both contenders have then finished, and a second answer
    // could not slip in unseen.
    answerer.join();
    ASSERT_EQ(answers.load(), 1) << round;
  }
}

TEST(MultiRequestJoinTest, RacingPartsAndCancelAnswerOnce) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> answers{0};
    auto join = std::make_shared<Join>([&answers](Response) { ++answers; }, 4, Rule::kEverySuccess, kTag);
    test::Gate start;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 4; ++i) {
      // Each thread owns a share of the join and a copy of its index, as `i` changes while the
      // threads start. The gate is only borrowed, which holds because the threads are joined
      // within the round.
      threads.emplace_back([&start, join, i] {
        start.Wait();
        join->Add(i, Entry(i, "tile"));
      });
    }
    threads.emplace_back([&start, join] {
      start.Wait();
      join->Cancel();
    });
    start.Open();
    for (std::thread& thread : threads) {
      thread.join();
    }
    // Either outcome is right, four merged entries or a cancelled request; only the number of
    // answers is fixed.
    ASSERT_EQ(answers.load(), 1) << round;
  }
}

}  // namespace multi_request_join_test
}  // namespace
}  // namespace tesk::quellan::datastore
