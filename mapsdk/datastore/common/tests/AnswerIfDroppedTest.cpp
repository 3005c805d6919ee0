#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <new>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/AnswerIfDropped.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/thread/OutOfMemory.h"
#include "tests/support/RefusedAllocations.h"

namespace {
using tesk::client::ApiError;
using tesk::client::ApiResponse;
using tesk::quellan::datastore::AnswerIfDropped;

using Answer = ApiResponse<int, ApiError>;

// A chain of steps that breaks off still answers its caller, once: with its
// own answer when one came, else with the thrown answer saying why, on the
// thread that let go of the last copy.
TEST(AnswerIfDroppedTest, EveryCallerIsAnsweredOnceWhateverTheChainDid) {
  struct Case {
    const char* chain;
    std::function<void(std::function<void(Answer)>)> run;
    std::string message;  // empty: the chain's own answer, 7
  };
  const std::vector<Case> cases = {
      {"answers, then a copy answers again",
       [](std::function<void(Answer)> done) {
         auto copy = done;
         done(Answer(7));
         copy(Answer(8));
       },
       ""},
      {"lets go of it",
       [](std::function<void(Answer)> done) { auto dropped = std::move(done); },
       "its work ended without an answer"},
      {"throws while it holds it",
       [](std::function<void(Answer)> done) {
         try {
           auto held = std::move(done);
           throw std::bad_alloc();
         } catch (const std::bad_alloc&) {
         }
       },
       "an exception ended its work"},
  };
  // Whatever earlier tests of this program refused is not said of these
  // chains: none of them ran out of memory.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    std::vector<Answer> answers;
    c.run(AnswerIfDropped<Answer>([&answers](Answer answer) { answers.push_back(answer); }));
    ASSERT_EQ(answers.size(), 1u);
    if (c.message.empty()) {
      ASSERT_TRUE(answers[0].IsSuccessful());
      EXPECT_EQ(answers[0].GetResult(), 7);
    } else {
      ASSERT_FALSE(answers[0].IsSuccessful());
      EXPECT_EQ(answers[0].GetError().GetMessage(), c.message);
    }
  }
}

// A completion that the unwinding of a refused allocation lets go of, before
// any catch saw the exception, already says that memory ran out: the
// refusal is noted where it is made.
TEST(AnswerIfDroppedTest, ADropWhileARefusedAllocationUnwindsNamesOutOfMemory) {
  std::optional<Answer> answer;
  std::function<void(Answer)> done = AnswerIfDropped<Answer>([&answer](Answer a) { answer = a; });
  try {
    const std::function<void(Answer)> held = std::move(done);
    const tesk::test::RefusedAllocations no_memory(0, tesk::test::RefusedAllocations::Refusal::kOnlyTheNext);
    // Called, not a new-expression: the compiler may not leave it out.
    ::operator delete(::operator new(64));
  } catch (const std::bad_alloc&) {
    // Caught without a word: only the refusal itself noted the shortage.
  }
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->IsSuccessful());
  EXPECT_TRUE(tesk::thread::NamesOutOfMemory(answer->GetError().GetMessage())) << answer->GetError().GetMessage();
}

}  // namespace
