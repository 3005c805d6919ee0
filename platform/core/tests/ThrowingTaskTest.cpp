#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/client/ScheduleTaskContext.h"
#include "platform/core/thread/TaskFailure.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::client::ApiError;
using tesk::client::CancellationContext;
using tesk::client::ErrorCode;
using tesk::client::PendingRequests;
using namespace std::chrono_literals;

using Response = tesk::client::ApiResponse<int, ApiError>;

struct Thrown {
  const char* name;
  std::function<void()> raise;
  /// How the answer's message and the log line name it.
  const char* cause;
};

const std::vector<Thrown>& ThrownCases() {
  static const std::vector<Thrown> cases = {
      {"out of memory", [] { throw std::bad_alloc(); }, "out of memory (std::bad_alloc)"},
      {"a refused thread", [] { throw std::system_error(EAGAIN, std::generic_category()); },
       "std::system_error: Resource temporarily unavailable"},
  };
  return cases;
}

// A request whose work throws on the pool is answered once with kUnknown,
// the cause named in its message and in an error line; it leaves the
// pending set, and the pool that ran it goes at once.
TEST(ThrowingTaskTest, WorkThatThrowsAnswersAnErrorAndNothingWaitsForIt) {
  for (const Thrown& thrown : ThrownCases()) {
    SCOPED_TRACE(thrown.name);
    tesk::test::LogCapture capture;
    auto scheduler = std::make_shared<tesk::thread::ThreadPoolTaskScheduler>(1);
    auto pending = std::make_shared<PendingRequests>();
    auto answered = std::make_shared<std::promise<Response>>();
    std::future<Response> answer = answered->get_future();
    tesk::client::ScheduleTaskContext(
        scheduler, pending,
        [&thrown](CancellationContext) {
          thrown.raise();
          return Response(1);
        },
        [answered](Response response) { answered->set_value(std::move(response)); });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "no answer came";
    const Response response = answer.get();
    ASSERT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.GetError().GetErrorCode(), ErrorCode::kUnknown);
    EXPECT_NE(response.GetError().GetMessage().find(thrown.cause), std::string::npos)
        << response.GetError().GetMessage();
    EXPECT_TRUE(capture.Contains(thrown.cause));
    tesk::test::ReturnsWithin(
        [&] {
          EXPECT_TRUE(pending->CancelAllAndWait(10s));
          scheduler.reset();
        },
        "the shutdown after a throwing task");
    EXPECT_EQ(pending->GetTaskCount(), 0u);
  }
}

// Where nobody can be answered, out of memory ends the process at once with
// one line naming it and where, and an abort, as a crash does.
TEST(ThrowingTaskTest, OutOfMemoryWithNobodyToAnswerEndsTheProcessNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(tesk::thread::EndProcessOutOfMemory("The network's worker"),
               "^The network's worker: out of memory \\(std::bad_alloc\\), ending the process\n$");
}

}  // namespace
