#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mapsdk/datastore/common/Barrier.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/datastore/common/RequestCallbackImpl.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/thread/OutOfMemory.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedAllocations.h"

namespace {
namespace registry_test {

using namespace std::chrono_literals;
using tesk::client::ApiError;
using tesk::client::ApiResponse;
using tesk::client::CancellationContext;
using tesk::client::CancellationToken;
using tesk::quellan::datastore::Barrier;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::PendingContexts;
using tesk::quellan::datastore::RequestCallbackImpl;
using tesk::test::Gate;
using tesk::test::LogCapture;

using Answer = ApiResponse<int, Error>;
using Completion = std::function<void(Answer)>;

// One registered request whose operation keeps its completion for the test
// to call, and whose callback records every answer it gets.
struct HeldRequest {
  CancellationContext context;
  Completion completion;
  std::atomic<int> calls{0};
  std::optional<Answer> answer;

  void Register(PendingContexts& registry, tesk::client::FetchOptions fetch_option = tesk::client::OnlineIfNotFound) {
    registry.Add(
        context, [this](CancellationContext, Completion done) { completion = std::move(done); },
        [this](Answer received) {
          answer = std::move(received);
          ++calls;
        },
        fetch_option);
  }
};

std::size_t CountLinesWith(const LogCapture& capture, const std::string& text) {
  std::size_t count = 0;
  for (const std::string& line : capture.Lines()) {
    count += line.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

TEST(PendingContextsTest, CancelAllRacingACompletionAnswersEachCallerOnce) {
  for (int round = 0; round < 1000; ++round) {
    PendingContexts registry;
    HeldRequest racing;
    HeldRequest idle;
    racing.Register(registry);
    idle.Register(registry);
    ASSERT_EQ(registry.GetContextCount(), 2u);

    Gate start;
    std::thread completer([&] {
      start.Wait();
      racing.completion(Answer(42));
    });
    start.Open();
    registry.CancelAll();
    completer.join();

    ASSERT_EQ(racing.calls.load(), 1) << round;
    ASSERT_EQ(idle.calls.load(), 1) << round;
    ASSERT_FALSE(idle.answer->IsSuccessful());
    ASSERT_EQ(idle.answer->GetError(), Error::kRequestCancelled);
    // A completion that won the race left the set before CancelAll looked,
    // so only a cancelled answer implies a cancelled context.
    if (!racing.answer->IsSuccessful()) {
      ASSERT_TRUE(racing.context.IsCancelled()) << round;
    }
    ASSERT_EQ(registry.GetContextCount(), 0u) << round;
  }
}

// An operation may answer its cancel at once and as a success (a load whose
// layers failed as cancelled still completes); the caller cancelled by
// CancelAll must get the cancelled answer all the same.
TEST(PendingContextsTest, CancelAllAnswersCancelledEvenWhenTheCancelIsAnsweredAsASuccess) {
  PendingContexts registry;
  std::vector<Answer> answers;
  registry.Add(
      CancellationContext(),
      [](Completion done) {
        // The cancel returns only once the operation has answered.
        return CancellationToken([done]() mutable { done(Answer(42)); });
      },
      [&answers](Answer answer) { answers.push_back(std::move(answer)); });
  ASSERT_EQ(registry.GetContextCount(), 1u);
  registry.CancelAll();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].IsSuccessful());
  EXPECT_EQ(answers[0].GetError(), Error::kRequestCancelled);
  EXPECT_EQ(registry.GetContextCount(), 0u);
}

TEST(PendingContextsTest, RegistrationRacingCloseIsEitherCancelledOrRefused) {
  for (int round = 0; round < 1000; ++round) {
    PendingContexts registry;
    HeldRequest request;
    Gate start;
    std::thread registrar([&] {
      start.Wait();
      request.Register(registry);
    });
    start.Open();
    registry.CancelAll();
    registrar.join();
    // In the snapshot, CancelAll answered it; refused, Add answered it.
    ASSERT_EQ(request.calls.load(), 1) << round;
    ASSERT_EQ(request.answer->GetError(), Error::kRequestCancelled);
    ASSERT_EQ(registry.GetContextCount(), 0u) << round;
  }
}

TEST(PendingContextsTest, CancelPendingSparesCacheOnlyRequests) {
  PendingContexts registry;
  HeldRequest cache_only;
  HeldRequest online;
  cache_only.Register(registry, tesk::client::CacheOnly);
  online.Register(registry, tesk::client::OnlineIfNotFound);

  EXPECT_TRUE(registry.CancelPending());
  EXPECT_FALSE(cache_only.context.IsCancelled());
  EXPECT_TRUE(online.context.IsCancelled());
  // Nobody is answered yet: each operation answers through its completion.
  EXPECT_EQ(cache_only.calls.load() + online.calls.load(), 0);

  online.completion(Answer(Error::kRequestCancelled));
  EXPECT_EQ(online.calls.load(), 1);
  EXPECT_EQ(registry.GetContextCount(), 1u);
  EXPECT_FALSE(registry.CancelPending());  // only CacheOnly left
  EXPECT_FALSE(cache_only.context.IsCancelled());

  // Still open: a new request starts.
  HeldRequest later;
  later.Register(registry);
  EXPECT_TRUE(static_cast<bool>(later.completion));
  later.completion(Answer(1));
  cache_only.completion(Answer(2));
  EXPECT_EQ(later.answer->GetResult(), 1);
  EXPECT_EQ(cache_only.answer->GetResult(), 2);
  EXPECT_EQ(registry.GetContextCount(), 0u);
}

TEST(PendingContextsTest, ClosedRegistryRefusesEveryFormAtOnce) {
  PendingContexts registry;
  const auto started = std::chrono::steady_clock::now();
  registry.CancelAllAndWait();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  bool executed = false;
  std::optional<Answer> answer_a;
  registry.Add(
      CancellationContext(), [&](CancellationContext, Completion) { executed = true; },
      [&](Answer answer) { answer_a = answer; });
  ASSERT_TRUE(answer_a.has_value());
  EXPECT_FALSE(answer_a->IsSuccessful());
  EXPECT_EQ(answer_a->GetError(), Error::kRequestCancelled);

  std::optional<Answer> answer_b;
  registry.Add(
      CancellationContext(),
      [&](Completion) {
        executed = true;
        return CancellationToken();
      },
      [&](Answer answer) { answer_b = answer; });
  ASSERT_TRUE(answer_b.has_value());
  EXPECT_EQ(answer_b->GetError(), Error::kRequestCancelled);

  bool called_c = false;
  const std::optional<Error> refused = registry.Add(
      CancellationContext(),
      [&](Completion) {
        executed = true;
        return ApiResponse<CancellationToken, Error>(CancellationToken());
      },
      [&](Answer) { called_c = true; });
  EXPECT_EQ(refused, Error::kRequestCancelled);
  EXPECT_FALSE(called_c);
  EXPECT_FALSE(executed);

  // Platform answers are refused with the platform's cancelled error.
  std::optional<ApiResponse<int, ApiError>> platform;
  registry.Add(
      CancellationContext(), [&](CancellationContext, std::function<void(ApiResponse<int, ApiError>)>) {},
      [&](ApiResponse<int, ApiError> answer) { platform = answer; });
  ASSERT_TRUE(platform.has_value());
  EXPECT_EQ(platform->GetError().GetErrorCode(), tesk::client::ErrorCode::kCancelled);
  EXPECT_EQ(platform->GetError().GetHttpStatus(), -5);
  EXPECT_EQ(platform->GetError().GetMessage(), "Cancelled");
  EXPECT_EQ(registry.GetContextCount(), 0u);
}

TEST(PendingContextsTest, FormBOnACancelledContextAnswersThroughTheCompletion) {
  PendingContexts registry;
  CancellationContext context;
  context.CancelOperation();
  bool executed = false;
  std::optional<Answer> answer;
  registry.Add(
      context,
      [&](Completion) {
        executed = true;
        return CancellationToken();
      },
      [&](Answer received) { answer = received; });
  EXPECT_FALSE(executed);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->GetError(), Error::kRequestCancelled);
  EXPECT_EQ(registry.GetContextCount(), 0u);
}

TEST(PendingContextsTest, FormCKeepsTheTokenOrAnswersTheRefusal) {
  PendingContexts registry;
  bool called = false;
  const std::optional<Error> refused = registry.Add(
      CancellationContext(),
      [](Completion) { return ApiResponse<CancellationToken, Error>(Error::kOffline); },
      [&](Answer) { called = true; });
  EXPECT_EQ(refused, Error::kOffline);
  EXPECT_FALSE(called);
  EXPECT_EQ(registry.GetContextCount(), 0u);

  CancellationContext context;
  bool token_cancelled = false;
  Completion completion;
  std::optional<Answer> answer;
  const std::optional<Error> started = registry.Add(
      context,
      [&](Completion done) {
        completion = std::move(done);
        return ApiResponse<CancellationToken, Error>(CancellationToken([&] { token_cancelled = true; }));
      },
      [&](Answer received) { answer = received; });
  EXPECT_FALSE(started.has_value());
  EXPECT_EQ(registry.GetContextCount(), 1u);
  context.CancelOperation();
  EXPECT_TRUE(token_cancelled);
  completion(Answer(Error::kRequestCancelled));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->GetError(), Error::kRequestCancelled);
  EXPECT_EQ(registry.GetContextCount(), 0u);
}

TEST(PendingContextsTest, CompletionForgetsTheTokenOfAFinishedOperation) {
  PendingContexts registry;
  CancellationContext context;
  int token_cancels = 0;
  std::vector<int> answers;
  Completion completion;
  registry.Add(
      context,
      [&](Completion done) {
        completion = std::move(done);
        return CancellationToken([&] { ++token_cancels; });
      },
      [&](Answer answer) { answers.push_back(answer.GetResult()); });
  completion(Answer(7));
  completion(Answer(8));  // a second call answers nobody
  EXPECT_EQ(answers, std::vector<int>{7});
  EXPECT_EQ(registry.GetContextCount(), 0u);
  context.CancelOperation();
  EXPECT_EQ(token_cancels, 0);
}

TEST(PendingContextsTest, BoundedWaitLogsOnceWhenAFinishedContextStays) {
  LogCapture capture;
  PendingContexts registry;
  auto holder = std::make_shared<RequestCallbackImpl<Answer>>([](Answer) {});
  auto context = registry.AddContext(holder, CancellationContext(), tesk::client::OnlineIfNotFound);
  ASSERT_TRUE(context.has_value());
  context->MarkFinished();  // finished, but nobody removes it

  registry.CancelAllAndWait(50ms);
  EXPECT_EQ(CountLinesWith(capture, "[ERROR] RequestContext - Failed to wait for request to complete"), 1u);
  EXPECT_EQ(registry.GetContextCount(), 1u);

  registry.WrapCallback<Answer>(*context, holder)(Answer(0));  // leaves now
  EXPECT_EQ(registry.GetContextCount(), 0u);
}

TEST(PendingContextsTest, WaitForAnUnfinishedRequestWarnsAndGoesOn) {
  LogCapture capture;
  auto registry = std::make_unique<PendingContexts>();
  HeldRequest slow;
  slow.Register(*registry);

  std::thread late([&] {
    capture.WaitForLine([](const std::string& line) { return line.find("still waiting") != std::string::npos; });
    slow.completion(Answer(5));
  });
  registry->CancelAllAndWait(50ms);
  late.join();

  EXPECT_EQ(CountLinesWith(capture, "[WARN] RequestContext - Request not finished after 50 ms"), 1u);
  EXPECT_EQ(CountLinesWith(capture, "Failed to wait for request to complete"), 0u);
  EXPECT_EQ(slow.calls.load(), 1);
  EXPECT_TRUE(slow.answer->IsSuccessful());  // the operation's own answer
  EXPECT_EQ(registry->GetContextCount(), 0u);
}

// A callback may drop the registry's owner: the wait then runs on the thread
// that is answering, skips that one request and still waits for the others.
TEST(PendingContextsTest, CallbackMayDropTheOwnerWhoseWaitSkipsOnlyItsOwnRequest) {
  LogCapture capture;
  auto registry = std::make_unique<PendingContexts>();
  HeldRequest other;
  other.Register(*registry);
  Completion own_completion;
  int other_calls_after_drop = -1;
  registry->Add(
      CancellationContext(), [&](CancellationContext, Completion done) { own_completion = std::move(done); },
      [&](Answer) {
        registry.reset();
        other_calls_after_drop = other.calls.load();
      });
  std::promise<void> answered;
  std::thread answering([&] {
    own_completion(Answer(1));
    answered.set_value();
  });
  // The owner's wait has begun once it cancelled the other request.
  while (!other.context.IsCancelled()) {
    std::this_thread::sleep_for(1ms);
  }
  other.completion(Answer(2));
  auto done = answered.get_future();
  if (done.wait_for(30s) != std::future_status::ready) {
    answering.detach();
    FAIL() << "the owner dropped inside a callback waits for that callback";
  }
  answering.join();
  EXPECT_EQ(other_calls_after_drop, 1);  // the other request was waited for
  EXPECT_EQ(other.calls.load(), 1);
  EXPECT_EQ(CountLinesWith(capture, "still waiting"), 0u);
}

TEST(PendingContextsTest, LateCompletionAfterTheRegistryIsGone) {
  HeldRequest request;
  {
    PendingContexts registry;
    request.Register(registry);
    registry.CancelAll();
  }
  request.completion(Answer(3));  // finds the registry gone, answers nobody twice
  EXPECT_EQ(request.calls.load(), 1);
  EXPECT_EQ(request.answer->GetError(), Error::kRequestCancelled);
}

// Expects every request of `registry` to have left it. A request left
// behind would hold the registry's destruction for ever, so the registry is
// then given up instead.
void ExpectNoneLeft(std::unique_ptr<PendingContexts>& registry) {
  const std::size_t left = registry->GetContextCount();
  EXPECT_EQ(left, 0u);
  if (left != 0) {
    static_cast<void>(registry.release());
  }
}

// A start that throws, as one that runs out of memory while its request is
// queued does, answers its caller once with the thrown answer and leaves the
// registry: nothing waits for it.
TEST(PendingContextsTest, AStartThatThrowsAnswersOnceAndLeavesTheRegistry) {
  struct Case {
    const char* form;
    std::function<std::optional<Error>(PendingContexts&, Completion)> add;
  };
  const std::vector<Case> cases = {
      {"A, the completion taken",
       [](PendingContexts& registry, Completion callback) {
         registry.Add(
             CancellationContext(),
             [](CancellationContext, Completion done) {
               Completion taken = std::move(done);
               throw std::bad_alloc();
             },
             std::move(callback));
         return std::optional<Error>();
       }},
      {"B",
       [](PendingContexts& registry, Completion callback) {
         registry.Add(
             CancellationContext(), [](Completion) -> CancellationToken { throw std::bad_alloc(); },
             std::move(callback));
         return std::optional<Error>();
       }},
      {"C",
       [](PendingContexts& registry, Completion callback) {
         return registry.Add(
             CancellationContext(),
             [](Completion) -> ApiResponse<CancellationToken, Error> { throw std::bad_alloc(); },
             std::move(callback));
       }},
  };
  for (const Case& form : cases) {
    SCOPED_TRACE(form.form);
    LogCapture capture;
    auto registry = std::make_unique<PendingContexts>();
    std::vector<Answer> answers;
    std::optional<Error> refused;
    EXPECT_NO_THROW(refused = form.add(*registry, [&answers](Answer answer) { answers.push_back(answer); }));
    ExpectNoneLeft(registry);
    EXPECT_FALSE(refused.has_value());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].IsSuccessful());
    EXPECT_EQ(answers[0].GetError(), Error::kUnknown);
    EXPECT_EQ(CountLinesWith(capture, "threw, so it ends with an error: out of memory"), 1u);
  }

  // A platform answer names the cause in its message.
  auto registry = std::make_unique<PendingContexts>();
  std::optional<ApiResponse<int, ApiError>> platform;
  EXPECT_NO_THROW(registry->Add(
      CancellationContext(),
      [](CancellationContext, std::function<void(ApiResponse<int, ApiError>)>) { throw std::bad_alloc(); },
      [&platform](ApiResponse<int, ApiError> answer) { platform = answer; }));
  ExpectNoneLeft(registry);
  ASSERT_TRUE(platform.has_value());
  EXPECT_EQ(platform->GetError().GetErrorCode(), tesk::client::ErrorCode::kUnknown);
  EXPECT_EQ(platform->GetError().GetMessage(), "out of memory (std::bad_alloc)");
}

// A caller's callback that throws while it is answered (out of memory in
// the delivery) still ends its request; the exception goes on to whoever
// called the completion.
TEST(PendingContextsTest, ACallbackThatThrowsWhileAnsweredStillLeavesTheRegistry) {
  auto registry = std::make_unique<PendingContexts>();
  Completion completion;
  registry->Add(
      CancellationContext(), [&completion](CancellationContext, Completion done) { completion = std::move(done); },
      [](Answer) { throw std::bad_alloc(); });
  EXPECT_THROW(completion(Answer(1)), std::bad_alloc);
  ExpectNoneLeft(registry);
}

// A continuation that throws while it holds another request's completion (a
// decode that runs out of memory) loses no answer: that request is answered
// once with the thrown answer, and both registries empty.
TEST(PendingContextsTest, ACompletionLostToAThrowingContinuationAnswersItsRequest) {
  auto outer = std::make_unique<PendingContexts>();
  auto inner = std::make_unique<PendingContexts>();
  Completion inner_done;
  std::vector<Answer> answers;
  outer->Add(
      CancellationContext(),
      [&inner, &inner_done](CancellationContext, Completion outer_done) {
        inner->Add(
            CancellationContext(),
            [&inner_done](CancellationContext, Completion done) { inner_done = std::move(done); },
            [outer_done = std::move(outer_done)](Answer) {
              static_cast<void>(outer_done);
              throw std::bad_alloc();
            });
      },
      [&answers](Answer answer) { answers.push_back(answer); });
  ASSERT_TRUE(answers.empty());
  EXPECT_THROW(inner_done(Answer(1)), std::bad_alloc);
  ExpectNoneLeft(inner);
  ExpectNoneLeft(outer);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].IsSuccessful());
  EXPECT_EQ(answers[0].GetError(), Error::kUnknown);
}

// A completion dropped uncalled with no exception in flight: a
// continuation that caught its own failure and let go of what it held (as a
// shared answer's list of callers does), a task a scheduler dropped, or a
// start that dropped it and returned. Each caller is answered once with the
// thrown answer and nothing stays registered; a refused start still
// answers nothing.
TEST(PendingContextsTest, ACompletionDroppedUncalledAnswersItsCallerOnce) {
  struct Case {
    const char* how;
    std::function<void(PendingContexts&, Completion)> add;
  };
  std::vector<std::function<void()>> held;  // what a continuation keeps
  const std::vector<Case> cases = {
      {"kept by a continuation that caught its failure, then let go",
       [&held](PendingContexts& registry, Completion callback) {
         registry.Add(
             CancellationContext(),
             [&held](CancellationContext, Completion done) {
               held.push_back([done = std::move(done)] {
                 static_cast<void>(done);
                 throw std::bad_alloc();
               });
             },
             std::move(callback));
         try {
           held.back()();
         } catch (const std::bad_alloc&) {
         }
         held.clear();
       }},
      {"dropped by the start, which returned",
       [](PendingContexts& registry, Completion callback) {
         registry.Add(
             CancellationContext(), [](CancellationContext, Completion done) { Completion dropped = std::move(done); },
             std::move(callback));
       }},
      {"form B, dropped by the start",
       [](PendingContexts& registry, Completion callback) {
         registry.Add(
             CancellationContext(), [](Completion) { return CancellationToken(); }, std::move(callback));
       }},
  };
  for (const Case& drop : cases) {
    SCOPED_TRACE(drop.how);
    auto registry = std::make_unique<PendingContexts>();
    std::vector<Answer> answers;
    EXPECT_NO_THROW(drop.add(*registry, [&answers](Answer answer) { answers.push_back(answer); }));
    ExpectNoneLeft(registry);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetError(), Error::kUnknown);
  }

  // A platform answer says why; of work that did not run out of memory
  // (whatever earlier tests of this program refused), no more.
  auto registry = std::make_unique<PendingContexts>();
  std::optional<ApiResponse<int, ApiError>> platform;
  std::function<void()> task;
  registry->Add(
      CancellationContext(),
      [&task](CancellationContext, std::function<void(ApiResponse<int, ApiError>)> done) {
        task = [done = std::move(done)] { done(ApiResponse<int, ApiError>(1)); };
      },
      [&platform](ApiResponse<int, ApiError> answer) { platform = answer; });
  task = nullptr;  // a scheduler that drops the task unrun
  ExpectNoneLeft(registry);
  ASSERT_TRUE(platform.has_value());
  EXPECT_EQ(platform->GetError().GetMessage(), "its work ended without an answer");

  // A refused start that drops its completion answers through Add alone.
  bool called = false;
  const std::optional<Error> refused = registry->Add(
      CancellationContext(),
      [](Completion done) {
        Completion dropped = std::move(done);
        return ApiResponse<CancellationToken, Error>(Error::kOffline);
      },
      [&called](Answer) { called = true; });
  EXPECT_EQ(refused, Error::kOffline);
  EXPECT_FALSE(called);
}

// A shutdown's cancels run in destructors: a caller's callback that throws
// there (out of memory in a continuation) is logged, and every other caller
// is still answered.
TEST(PendingContextsTest, ACancelledCallerThatThrowsLeavesNoOtherUnanswered) {
  auto registry = std::make_unique<PendingContexts>();
  std::vector<Completion> held(3);
  std::vector<Answer> answers;
  for (std::size_t i = 0; i < held.size(); ++i) {
    registry->Add(
        CancellationContext(), [&held, i](CancellationContext, Completion done) { held[i] = std::move(done); },
        [&answers, i](Answer answer) {
          if (i == 0) {
            throw std::bad_alloc();
          }
          answers.push_back(answer);
        });
  }
  EXPECT_NO_THROW(registry->CancelAll());
  ExpectNoneLeft(registry);
  ASSERT_EQ(answers.size(), 2u);
  for (const Answer& answer : answers) {
    EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);
  }
}

// The cancels run in their owners' destructors, where whatever leaves them
// ends the process. With no memory at all on the cancelling thread, each
// still reaches every request it is for (a CacheOnly one is spared by
// CancelPending), CancelAllAndWait and the destructor wait for the answers
// that another thread gives once the operations were cancelled, and
// nothing is thrown.
TEST(PendingContextsTest, ACancelWithoutMemoryStillCancelsEveryRequestAndThrowsNothing) {
  struct Case {
    const char* name;
    void (*cancel)(std::unique_ptr<PendingContexts>& registry);
    int cancelled;  // of the four requests, one of them CacheOnly
  };
  const Case cases[] = {
      {"CancelAllAndWait", [](std::unique_ptr<PendingContexts>& registry) { registry->CancelAllAndWait(); }, 4},
      {"CancelAll", [](std::unique_ptr<PendingContexts>& registry) { registry->CancelAll(); }, 4},
      {"CancelAllNoWait", [](std::unique_ptr<PendingContexts>& registry) { registry->CancelAllNoWait(); }, 4},
      {"CancelPending", [](std::unique_ptr<PendingContexts>& registry) { registry->CancelPending(); }, 3},
      {"the destructor", [](std::unique_ptr<PendingContexts>& registry) { registry.reset(); }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto registry = std::make_unique<PendingContexts>();
    std::vector<Completion> held(4);
    std::atomic<int> cancels{0};
    std::atomic<int> answers{0};
    Gate all_cancelled;
    for (std::size_t i = 0; i < held.size(); ++i) {
      registry->Add(
          CancellationContext(),
          [&, i](Completion done) {
            held[i] = std::move(done);
            return CancellationToken([&] {
              if (++cancels == c.cancelled) {
                all_cancelled.Open();
              }
            });
          },
          [&answers](Answer) { ++answers; }, i == 0 ? tesk::client::CacheOnly : tesk::client::OnlineIfNotFound);
    }
    // The operations answer on a thread of their own once cancelled.
    std::thread operations([&] {
      all_cancelled.Wait();
      for (Completion& completion : held) {
        completion(Answer(1));
      }
    });
    bool threw = false;
    {
      const tesk::test::RefusedAllocations no_memory(0);
      try {
        c.cancel(registry);
      } catch (...) {
        threw = true;
      }
    }
    all_cancelled.Open();  // a cancel that broke off must not keep the thread waiting
    operations.join();
    EXPECT_FALSE(threw);
    EXPECT_EQ(cancels.load(), c.cancelled);
    EXPECT_EQ(answers.load(), 4);
    if (registry) {
      EXPECT_EQ(registry->GetContextCount(), 0u);
    }
  }
}

TEST(BarrierTest, LastOfThreeArrivalsRunsTheFunctionOnce) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> runs{0};
    auto barrier = std::make_shared<Barrier>(3, [&runs] { ++runs; });
    Gate start;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&] {
        start.Wait();
        barrier->Arrive();
      });
    }
    start.Open();
    for (auto& thread : threads) {
      thread.join();
    }
    barrier->Arrive();  // past zero: nothing
    ASSERT_EQ(runs.load(), 1);
  }
}

}  // namespace registry_test
}  // namespace
