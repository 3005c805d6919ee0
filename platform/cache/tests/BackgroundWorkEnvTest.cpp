#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include <leveldb/env.h>

#include "platform/cache/BackgroundWorkEnv.h"

namespace {
using tesk::cache::BackgroundWorkEnv;

void RunsOutOfMemory(void* /*arg*/) { throw std::bad_alloc(); }
void FailsOtherwise(void* /*arg*/) { throw std::runtime_error("the table's block is gone"); }

// Nobody can be answered for what a compaction throws: the process ends at
// once with one line naming the cause and where, never an anonymous
// terminate.
TEST(BackgroundWorkEnvTest, WorkThatThrowsEndsTheProcessNamingWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    void (*work)(void*);
    const char* line;
  };
  for (const Case& c :
       {Case{&RunsOutOfMemory, "The database's background work: out of memory \\(std::bad_alloc\\), ending the process\n"},
        Case{&FailsOtherwise, "The database's background work: the table's block is gone, ending the process\n"}}) {
    SCOPED_TRACE(c.line);
    EXPECT_DEATH(
        {
          BackgroundWorkEnv env(leveldb::Env::Default());
          if (env.Start().ok()) {
            env.Schedule(c.work, nullptr);
          }
          // The destructor runs what is queued before it returns.
        },
        std::string("^") + c.line + "$");
  }
}

}  // namespace
