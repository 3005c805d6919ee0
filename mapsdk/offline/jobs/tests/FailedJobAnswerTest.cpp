#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "mapsdk/offline/jobs/src/StorageRefusal.h"
#include "platform/core/thread/OutOfMemory.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore {
namespace {

using Response = CacheUpdateJob::Response;

// A job's failed answer keeps the reason its work gave, and a bare kUnknown
// names out of memory only when the process ran out of it while the job
// ran: a shortage it recovered from before the job began is not the job's.
TEST(FailedJobAnswerTest, KeepsTheReasonAndNamesOutOfMemoryOnlyWhenItRanOutMeanwhile) {
  struct Case {
    const char* name;
    Response answer;
    bool out_of_memory_while_it_ran;
    Error error;
    std::string reason;
  };
  const Case cases[] = {
      {"a reason is kept", Response(Error::kUnknown, std::string("out of memory while decoding the layer")), false,
       Error::kUnknown, "out of memory while decoding the layer"},
      {"a bare kUnknown after out of memory meanwhile", Response(Error::kUnknown), true, Error::kUnknown,
       "this process ran out of memory"},
      {"a bare kUnknown after out of memory before the job", Response(Error::kUnknown), false, Error::kUnknown, ""},
      {"work that ended without saying why, after out of memory meanwhile",
       Response(Error::kUnknown, std::string(kUnwoundCause)), true, Error::kUnknown,
       std::string(kUnwoundCause) + "; this process ran out of memory"},
      {"work that ended without saying why, after out of memory before the job",
       Response(Error::kUnknown, std::string(kLostCause)), false, Error::kUnknown, kLostCause},
      {"another bare code stays bare", Response(Error::kNetworkConnectionError), true,
       Error::kNetworkConnectionError, ""},
      {"a cancel stays a cancel", Response(Error::kRequestCancelled), true, Error::kRequestCancelled, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    thread::NoteOutOfMemory();  // a shortage before the job began
    const std::uint64_t job_began = thread::OutOfMemorySoFar();
    if (c.out_of_memory_while_it_ran) {
      thread::NoteOutOfMemory();
    }
    const Response answer = FailedJobAnswer(c.answer, nullptr, job_began);
    EXPECT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), c.error);
    EXPECT_EQ(answer.GetReason(), c.reason);
  }
}

// While memory is still short as the job ends, the answer it is given still
// names out of memory, in a text that needs no memory of its own.
TEST(FailedJobAnswerTest, AnAnswerMadeWhileMemoryIsShortStillNamesIt) {
  const std::uint64_t job_began = thread::OutOfMemorySoFar();
  thread::NoteOutOfMemory();
  const Response bare(Error::kUnknown);
  const Response lost(Error::kUnknown, std::string(kLostCause));
  for (const Response* given : {&bare, &lost}) {
    std::optional<Response> answer;
    {
      test::RefusedAllocations shortage(0);
      answer.emplace(FailedJobAnswer(*given, nullptr, job_began));
    }
    EXPECT_EQ(answer->GetError(), Error::kUnknown);
    EXPECT_TRUE(thread::NamesOutOfMemory(answer->GetReason())) << answer->GetReason();
  }
}

}  // namespace
}  // namespace tesk::quellan::datastore
