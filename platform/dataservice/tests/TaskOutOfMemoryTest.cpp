#include <gtest/gtest.h>

#include <new>
#include <optional>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/TaskContext.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::client {
namespace {

using Response = ApiResponse<int, ApiError>;

// The read tasks run through task contexts: work that runs out of memory,
// with none left for the error's message either, still answers an error
// (kUnknown), never the cancelled answer a task that did not run gives.
TEST(TaskOutOfMemoryTest, WorkOutOfMemoryWithNoneLeftForTheMessageAnswersAnError) {
  std::optional<test::RefusedAllocations> limit;
  std::optional<Response> answer;
  const TaskContext task = TaskContext::Create(
      [&limit](CancellationContext) -> Response {
        limit.emplace(0);
        throw std::bad_alloc();
      },
      [&limit, &answer](Response response) {
        limit.reset();
        answer.emplace(std::move(response));
      });
  task.Execute();
  limit.reset();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->IsSuccessful());
  EXPECT_EQ(answer->GetError().GetErrorCode(), ErrorCode::kUnknown);
  EXPECT_EQ(answer->GetError().GetMessage(), "out of memory");
}

}  // namespace
}  // namespace tesk::client
