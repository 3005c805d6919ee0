/*
 * Checks that the current log context belongs to a thread and is swapped by ScopedLogContext: a
 * scope installs its map, lookups read from it, and leaving the scope puts the former one back.
 * Scopes must therefore end in the reverse order of their start, which the nested blocks ensure.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/core/log/LogContext.h"
#include "platform/core/log/ScopedLogContext.h"

namespace {
using tesk::logging::LogContext;
using tesk::logging::ScopedLogContext;

LogContext::Ptr MakeContext(LogContext::Map map) { return std::make_shared<const LogContext::Map>(std::move(map)); }

TEST(LogContextTest, ThreadWithoutContextAnswersEmpty) {
  // Uses a new thread because the test's own might already carry a context.
  std::thread([] {
    EXPECT_EQ(LogContext::GetCurrent(), nullptr);
    EXPECT_EQ(LogContext::GetValue("api"), "");
  }).join();
}

TEST(LogContextTest, EmptyKeyNeverMatches) {
  ScopedLogContext scope(MakeContext({{"", "hidden"}, {"api", "blob"}}));
  EXPECT_EQ(LogContext::GetValue(""), "");
  EXPECT_EQ(LogContext::GetValue("api"), "blob");
  EXPECT_EQ(LogContext::GetValue("API"), "");
}

TEST(LogContextTest, NestedScopesRestoreWhatTheyReplaced) {
  const auto outer_before = LogContext::GetCurrent();
  const auto a = MakeContext({{"k", "a"}});
  const auto b = MakeContext({{"k", "b"}});
  {
    ScopedLogContext first(a);
    {
      ScopedLogContext second(b);
      EXPECT_EQ(LogContext::GetCurrent(), b);
      EXPECT_EQ(LogContext::GetValue("k"), "b");
      {
        // Null can be installed like a map: it hides b for this block, and b returns afterwards.
        ScopedLogContext cleared(nullptr);
        EXPECT_EQ(LogContext::GetCurrent(), nullptr);
      }
      EXPECT_EQ(LogContext::GetCurrent(), b);
    }
    EXPECT_EQ(LogContext::GetCurrent(), a);
  }
  EXPECT_EQ(LogContext::GetCurrent(), outer_before);
}

}  // namespace
