#include <gtest/gtest.h>

#include <string>

#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "mapsdk/offline/jobs/src/StorageRefusal.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

using Response = CacheUpdateJob::Response;

// A job's failed answer keeps the reason its work gave, and a bare kUnknown
// names out of memory only in a process that ran out of it.
TEST(FailedJobAnswerTest, KeepsTheReasonAndNamesOutOfMemoryOnlyWhenItRanOut) {
  struct Case {
    const char* name;
    Response answer;
    bool ran_out_of_memory;
    Error error;
    std::string reason;
  };
  const Case cases[] = {
      {"a reason is kept", Response(Error::kUnknown, std::string("out of memory while decoding the layer")), false,
       Error::kUnknown, "out of memory while decoding the layer"},
      {"a bare kUnknown after out of memory", Response(Error::kUnknown), true, Error::kUnknown,
       "this process ran out of memory"},
      {"a bare kUnknown otherwise", Response(Error::kUnknown), false, Error::kUnknown, ""},
      {"another bare code stays bare", Response(Error::kNetworkConnectionError), true,
       Error::kNetworkConnectionError, ""},
      {"a cancel stays a cancel", Response(Error::kRequestCancelled), true, Error::kRequestCancelled, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    thread::detail::OutOfMemoryMark().store(c.ran_out_of_memory);
    const Response answer = FailedJobAnswer(c.answer, nullptr);
    EXPECT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), c.error);
    EXPECT_EQ(answer.GetReason(), c.reason);
  }
  thread::detail::OutOfMemoryMark().store(false);
}

}  // namespace
}  // namespace tesk::quellan::datastore
