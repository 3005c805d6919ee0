#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/cache/DefaultCache.h"
#include "tests/support/RefusedTeardown.h"
#include "tests/support/TempDirectory.h"

namespace default_cache_close {
using tesk::cache::CacheSettings;
using tesk::cache::DefaultCache;

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

struct OpenCache {
  std::unique_ptr<tesk::test::TempDirectory> temp = std::make_unique<tesk::test::TempDirectory>();
  CacheSettings settings;
  std::unique_ptr<DefaultCache> cache;
};

// A cache whose stored list protects "p::1", with "p::2" protected since
// when `changed`.
OpenCache Opened(bool changed) {
  OpenCache state;
  state.settings.disk_path_mutable = state.temp->Join("mutable");
  state.cache = std::make_unique<DefaultCache>(state.settings);
  EXPECT_EQ(state.cache->Open(), DefaultCache::OpenResult::Success);
  const auto value = std::make_shared<std::vector<std::uint8_t>>(100, 'x');
  EXPECT_TRUE(state.cache->Put("p::1", value, kNever));
  EXPECT_TRUE(state.cache->Put("p::2", value, kNever));
  EXPECT_TRUE(state.cache->Protect({"p::1"}));
  // Reopened, the list is the stored one and has not changed.
  EXPECT_EQ(state.cache->Open(), DefaultCache::OpenResult::Success);
  if (changed) {
    EXPECT_TRUE(state.cache->Protect({"p::2"}));
  }
  return state;
}

void LetGo(OpenCache& state) { state.cache.reset(); }

// The folder opens again with its values and the list stored before, or the
// changed one if the close could write it.
void ExpectTheFolderKept(OpenCache& state) {
  DefaultCache again(state.settings);
  ASSERT_EQ(again.Open(), DefaultCache::OpenResult::Success);
  EXPECT_TRUE(again.Contains("p::1"));
  EXPECT_TRUE(again.Contains("p::2"));
  EXPECT_TRUE(again.IsProtected("p::1"));
}

// A cache let go of while memory is short closes: a list that did not change
// needs nothing written; a changed one is written or its loss logged.
TEST(DefaultCacheCloseOutOfMemoryTest, ACloseWithNoMemoryReturnsAndKeepsTheFolder) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "a changed list" : "a clean list");
    tesk::test::ExpectTeardownAnswersWithoutMemory<OpenCache>([changed] { return Opened(changed); }, LetGo,
                                                              ExpectTheFolderKept);
  }
}

// An open that ran out of memory after its mutable database opened (here as
// it goes on to the protected folder), and the cache dropped while memory is
// still short, as the catalogs' manager drops a cache whose open ran out:
// the drop returns and the folder keeps its values and its list.
TEST(DefaultCacheCloseOutOfMemoryTest, ACacheDroppedAfterAnOpenThatRanOutKeepsTheFolder) {
  tesk::test::ExpectTeardownAnswersWithoutMemory<OpenCache>(
      [] {
        OpenCache state = Opened(false);
        state.settings.disk_path_protected = state.temp->Join("protected");
        tesk::cache::DefaultCacheServices services;
        services.is_read_only = [](const std::string&) -> bool { throw std::bad_alloc(); };
        state.cache = std::make_unique<DefaultCache>(state.settings, std::move(services));
        EXPECT_THROW(state.cache->Open(), std::bad_alloc);
        EXPECT_TRUE(state.cache->Contains("p::1"));
        return state;
      },
      LetGo, ExpectTheFolderKept);
}

}  // namespace default_cache_close
