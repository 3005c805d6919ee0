#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/AnswerIfDropped.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/thread/TaskFailure.h"
#include "tests/support/RefusedAllocations.h"

// Its own suite, so its own process: these tests note out of memory, which
// no other suite expects of work that runs beside them.
namespace {
using tesk::client::ApiError;
using tesk::client::ApiResponse;
using tesk::client::CancellationContext;
using tesk::quellan::datastore::AnswerIfDropped;
using tesk::quellan::datastore::NamesOutOfMemory;
using tesk::quellan::datastore::PendingContexts;

using Answer = ApiResponse<int, ApiError>;
using Completion = std::function<void(Answer)>;

// What a task runner of the library does with a task that ran out of
// memory: it catches everything and names what it caught.
void ATaskRanOutOfMemory() {
  try {
    throw std::bad_alloc();
  } catch (...) {
    tesk::thread::LogCaughtException("DroppedAfterOutOfMemoryTest", "a task", "threw");
  }
}

// Ways a completion goes uncalled after its work ran out of memory: while
// a bad_alloc unwinds the frame that holds it, or let go of after the
// unwinding.
const std::vector<std::pair<const char*, std::function<void(Completion)>>>& Drops() {
  static const std::vector<std::pair<const char*, std::function<void(Completion)>>> drops = {
      {"dropped while a bad_alloc unwinds",
       [](Completion done) {
         try {
           Completion held = std::move(done);
           ATaskRanOutOfMemory();
           throw std::bad_alloc();
         } catch (const std::bad_alloc&) {
         }
       }},
      {"let go of after the work broke off",
       [](Completion done) {
         ATaskRanOutOfMemory();
         Completion dropped = std::move(done);
       }},
  };
  return drops;
}

// Once the work ran out of memory, a completion dropped uncalled says so:
// the user is sent to memory, not left with "kUnknown" alone. Both the
// callbacks that answer if dropped and the registry's completions.
TEST(DroppedAfterOutOfMemoryTest, ADroppedCompletionNamesOutOfMemoryWhenItsWorkRanOutOfIt) {
  for (const auto& [how, drop] : Drops()) {
    SCOPED_TRACE(how);
    std::vector<Answer> answers;
    drop(AnswerIfDropped<Answer>([&answers](Answer answer) { answers.push_back(answer); }));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_FALSE(answers[0].IsSuccessful());
    EXPECT_TRUE(NamesOutOfMemory(answers[0].GetError().GetMessage())) << answers[0].GetError().GetMessage();

    PendingContexts registry;
    std::optional<Answer> answer;
    Completion held;
    registry.Add(
        CancellationContext(), [&held](CancellationContext, Completion done) { held = std::move(done); },
        [&answer](Answer a) { answer = a; });
    drop(std::move(held));
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->IsSuccessful());
    EXPECT_TRUE(NamesOutOfMemory(answer->GetError().GetMessage())) << answer->GetError().GetMessage();
  }
}

// A long-lived process that once ran out of memory and went on: work begun
// after that, whose completion is let go of uncalled, says it ended without
// an answer, and never blames a shortage it did not meet.
TEST(DroppedAfterOutOfMemoryTest, AShortageMetBeforeTheWorkBeganIsNotSaidOfItsDrop) {
  ATaskRanOutOfMemory();
  std::vector<Answer> answers;
  { Completion dropped = AnswerIfDropped<Answer>([&answers](Answer answer) { answers.push_back(answer); }); }
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_FALSE(answers[0].IsSuccessful());
  EXPECT_EQ(answers[0].GetError().GetMessage(), tesk::quellan::datastore::kLostCause);

  PendingContexts registry;
  std::optional<Answer> answer;
  Completion held;
  registry.Add(
      CancellationContext(), [&held](CancellationContext, Completion done) { held = std::move(done); },
      [&answer](Answer a) { answer = a; });
  held = nullptr;
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->IsSuccessful());
  EXPECT_EQ(answer->GetError().GetMessage(), tesk::quellan::datastore::kLostCause);
}

// A start that loses its completion has mostly run out of memory, and the
// shortage may still last when the registry answers for it: that answer, its
// cause's text included, needs no memory, so the caller is answered and the
// request ends all the same.
TEST(DroppedAfterOutOfMemoryTest, AStartThatLosesItsCompletionWhileMemoryIsShortIsAnswered) {
  ATaskRanOutOfMemory();
  for (const auto& [how, drop] : Drops()) {
    SCOPED_TRACE(how);
    // Let go of only once answered: an unanswered request would keep its
    // destructor waiting for good, and the test would hang, not fail.
    auto* registry = new PendingContexts();
    std::optional<Answer> answer;
    std::optional<tesk::test::RefusedAllocations> shortage;
    registry->Add(
        CancellationContext(),
        [&shortage, &drop](CancellationContext, Completion done) {
          // From here on every allocation of this thread is refused, until
          // the start has returned to the test.
          shortage.emplace(0, 100000);
          drop(std::move(done));
        },
        [&answer](Answer a) { answer = a; });
    const bool refused = shortage && shortage->AnyRefused();
    shortage.reset();
    EXPECT_TRUE(refused);
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->IsSuccessful());
    EXPECT_EQ(answer->GetError().GetErrorCode(), tesk::client::ErrorCode::kUnknown);
    EXPECT_TRUE(NamesOutOfMemory(answer->GetError().GetMessage())) << answer->GetError().GetMessage();
    EXPECT_EQ(registry->GetContextCount(), 0u);
    delete registry;
  }
}

}  // namespace
