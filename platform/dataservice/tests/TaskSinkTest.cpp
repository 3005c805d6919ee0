/*
 * Checks that TaskSink answers its tasks whether they run at once, are cancelled in the queue or
 * are added while the sink closes. BlockedScheduler keeps its single worker busy so that tasks
 * stay queued, and the captured log tells when a closing sink has reached its cancel step. Tasks
 * with a callback get a cancelled answer, and plain functions still run and see a cancelled
 * context. The overload that takes no context is the exception: on a closed sink it returns no
 * token and its callback is not called.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "platform/dataservice/read/TaskSink.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"

namespace tesk::dataservice::read {
namespace {

using Response = client::ApiResponse<int, client::ApiError>;

// The ASSERT leaves just this helper, before GetError is read from a success; the calling test
// carries on.
void ExpectCancelled(const Response& response) {
  ASSERT_FALSE(response.IsSuccessful());
  EXPECT_EQ(response.GetError().GetErrorCode(), client::ErrorCode::kCancelled);
  EXPECT_EQ(response.GetError().GetHttpStatus(), -5);
  EXPECT_EQ(response.GetError().GetMessage(), "Cancelled");
}

// A one-worker scheduler whose worker waits at a gate, so tasks stay queued
// until the test lets them run.
struct BlockedScheduler {
  // Queued before any task of a sink, so the only worker is taken until the gate opens or 30
  // seconds have passed.
  BlockedScheduler() {
    scheduler->EnqueueTask([this] { gate.Wait(std::chrono::seconds(30)); }, 1000);
  }
  ~BlockedScheduler() { gate.Open(); }

  // Destroys the sink on another thread; once it has announced how many
  // tasks it cancels, lets the worker run them, and waits for the end.
  void DestroyWhileQueued(std::unique_ptr<TaskSink>& sink, const test::LogCapture& log, const std::string& line) {
    // The destructor waits for its tasks, the tasks wait for the worker and the worker waits for
    // the gate. Destroying the sink on this thread would leave nobody to open it.
    std::thread destroyer([&sink] { sink.reset(); });
    EXPECT_FALSE(log.WaitForLine([&line](const std::string& text) {
                        return text.find(line) != std::string::npos;
                      }).empty());
    // Opened only after the log line; earlier, the worker could start a task before it was
    // cancelled.
    gate.Open();
    destroyer.join();
  }

  std::shared_ptr<thread::TaskScheduler> scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(1);
  test::Gate gate;
};

TEST(TaskSinkTest, WithoutSchedulerAnswersWithinTheCall) {
  test::LogCapture log;
  std::optional<Response> answer;
  {
    TaskSink sink(nullptr);
    sink.AddTask([](client::CancellationContext) { return Response(7); },
                 [&answer](Response response) { answer = response; }, 500, client::CancellationContext());
    // Checked right after AddTask with no waiting: without a scheduler both the work and the
    // callback have run by the time it returns.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->GetResult(), 7);
  }
  // A sink with nothing pending closes without announcing any cancelling.
  EXPECT_FALSE(log.Contains("Finishing"));
}

TEST(TaskSinkTest, WorkEndingAfterCancelGivesCancelledUnlessTimedOut) {
  TaskSink sink(nullptr);
  struct Case {
    Response work;
    client::ErrorCode expected;
  };
  // A late result of 1 and a late kNotFound both become kCancelled. A timeout is kept, so the
  // caller can still tell it from a cancel.
  const Case cases[] = {
      {Response(1), client::ErrorCode::kCancelled},
      {Response(client::ApiError(client::ErrorCode::kRequestTimeout, "late")), client::ErrorCode::kRequestTimeout},
      {Response(client::ApiError(client::ErrorCode::kNotFound, "gone")), client::ErrorCode::kCancelled},
  };
  for (const auto& c : cases) {
    std::optional<Response> answer;
    client::CancellationContext context;
    sink.AddTask(
        [&c, context](client::CancellationContext own) mutable {
          // The cancel comes from inside the running work, so the task has passed any check made
          // before it starts and only its result can be replaced.
          own.CancelOperation();
          return c.work;
        },
        [&answer](Response response) { answer = response; }, 500, context);
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->IsSuccessful());
    EXPECT_EQ(answer->GetError().GetErrorCode(), c.expected);
  }
}

TEST(TaskSinkTest, DestructionCancelsQueuedTasksAndWaits) {
  test::LogCapture log;
  BlockedScheduler blocked;
  auto sink = std::make_unique<TaskSink>(blocked.scheduler);
  std::vector<Response> answers;
  std::mutex mutex;
  std::atomic<int> worked{0};
  for (int i = 0; i < 3; ++i) {
    sink->AddTask(
        [&worked](client::CancellationContext) {
          ++worked;
          return Response(1);
        },
        [&](Response response) {
          // Callbacks run on the scheduler's thread. The checks below need no lock, since the sink
          // has by then waited for its tasks and the destroying thread has been joined.
          std::lock_guard<std::mutex> lock(mutex);
          answers.push_back(response);
        },
        500, client::CancellationContext());
  }
  blocked.DestroyWhileQueued(sink, log, "Finishing, canceling 3 tasks.");
  // No work ran, yet each of the three callbacks was answered.
  EXPECT_EQ(worked.load(), 0);
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& answer : answers) {
    ExpectCancelled(answer);
  }
}

TEST(TaskSinkTest, ClosedSinkStillAnswersRequests) {
  test::LogCapture log;
  BlockedScheduler blocked;
  auto sink = std::make_unique<TaskSink>(blocked.scheduler);
  // unique_ptr::reset clears its pointer before it deletes the object, so the callback below would
  // find sink null. The raw pointer stays good there because the destructor is still waiting for
  // that very task.
  TaskSink* raw = sink.get();
  std::optional<Response> late_answer;
  std::optional<bool> plain_saw_cancelled;
  // The outer optional tells whether AddTask was reached, the inner one is what it returned.
  std::optional<std::optional<client::CancellationToken>> optional_token;
  bool optional_called = false;
  // The first task's callback runs while the sink shuts down, and asks for more.
  sink->AddTask([](client::CancellationContext) { return Response(1); },
                [&](Response) {
                  raw->AddTask([](client::CancellationContext) { return Response(2); },
                               [&](Response response) { late_answer = response; }, 500,
                               client::CancellationContext());
                  raw->AddTask([&](client::CancellationContext context) { plain_saw_cancelled = context.IsCancelled(); },
                               500, client::CancellationContext());
                  optional_token = raw->AddTask([](client::CancellationContext) { return Response(3); },
                                                [&](Response) { optional_called = true; }, 500);
                },
                500, client::CancellationContext());
  // Just the first task was pending when the sink began to close; the others are added later from
  // its callback.
  blocked.DestroyWhileQueued(sink, log, "Finishing, canceling 1 tasks.");
  ASSERT_TRUE(late_answer.has_value());
  ExpectCancelled(*late_answer);
  // Comparing the optional also fails if the function never ran, as an empty optional does not
  // equal true.
  EXPECT_EQ(plain_saw_cancelled, true);
  ASSERT_TRUE(optional_token.has_value());
  EXPECT_FALSE(optional_token->has_value());
  EXPECT_FALSE(optional_called);
  EXPECT_TRUE(log.Contains("Attempt to add a task when the sink is already closed"));
}

TEST(TaskSinkTest, CancelledTokenAnswersCancelledAndPlainFunctionStillRuns) {
  BlockedScheduler blocked;
  TaskSink sink(blocked.scheduler);
  test::Gate answered;
  test::Gate ran;
  std::optional<Response> answer;
  std::optional<bool> plain_saw_cancelled;
  auto token = sink.AddTask([](client::CancellationContext) { return Response(1); },
                            [&](Response response) {
                              answer = response;
                              answered.Open();
                            },
                            500, client::CancellationContext());
  auto plain = sink.AddTask(
      [&](client::CancellationContext context) {
        plain_saw_cancelled = context.IsCancelled();
        ran.Open();
      },
      500, client::CancellationContext());
  // Both cancels come while the worker is still held, so neither task can have started. The plain
  // function has no callback to carry a cancelled answer, so it is run and has to look at its
  // context.
  token.Cancel();
  plain.Cancel();
  blocked.gate.Open();
  // The gates are opened after the values are stored, so what is read below is complete.
  ASSERT_TRUE(answered.Wait());
  ASSERT_TRUE(ran.Wait());
  ExpectCancelled(*answer);
  EXPECT_EQ(plain_saw_cancelled, true);
}

}  // namespace
}  // namespace tesk::dataservice::read
