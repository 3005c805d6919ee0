#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/RequestTags.h"
#include "platform/core/log/LogContext.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/Gate.h"

namespace {
namespace request_tags_test {

using tesk::client::VKN;
using tesk::geo::TileKey;
using tesk::logging::LogContext;
using tesk::quellan::datastore::RequestTagScope;

const std::string& Tag(const char* key) { return LogContext::GetValue(key); }

std::map<std::string, std::string> CurrentTags() {
  const auto current = LogContext::GetCurrent();
  return current ? std::map<std::string, std::string>(current->begin(), current->end())
                 : std::map<std::string, std::string>{};
}

TEST(RequestTagScopeTest, StartsEmptyOnAThreadWithoutContextAndLeavesNone) {
  std::thread([] {
    ASSERT_EQ(LogContext::GetCurrent(), nullptr);
    {
      RequestTagScope scope;
      ASSERT_NE(LogContext::GetCurrent(), nullptr);
      EXPECT_TRUE(LogContext::GetCurrent()->empty());
      scope.SetTile(TileKey(0, 0, 0));
      EXPECT_EQ(Tag("tile"), "1");
    }
    EXPECT_EQ(LogContext::GetCurrent(), nullptr);
  }).join();
}

TEST(RequestTagScopeTest, InnerTagHidesTheOuterUntilItEnds) {
  RequestTagScope outer("Load/Old", TileKey(0, 0, 0), "isa");
  {
    RequestTagScope inner;
    inner.SetLayerGroup("rendering");
    EXPECT_EQ(Tag("lg"), "rendering");
    EXPECT_EQ(Tag("api"), "Load/Old");
    EXPECT_EQ(Tag("tile"), "1");
  }
  EXPECT_EQ(Tag("lg"), "isa");
}

TEST(RequestTagScopeTest, TypedConstructorsWriteTheirTags) {
  const VKN catalog("vkn:varnok:data::acct:cat");
  {
    RequestTagScope scope("AddCatalog/Sync", catalog, -1);
    EXPECT_EQ(CurrentTags(), (std::map<std::string, std::string>{
                                 {"api", "AddCatalog/Sync"}, {"c_vkn", "vkn:varnok:data::acct:cat"}, {"c_ver", "-1"}}));
  }
  {
    RequestTagScope scope(catalog, 42, "isa", TileKey(1, 1, 1));
    EXPECT_EQ(CurrentTags(), (std::map<std::string, std::string>{{"c_vkn", "vkn:varnok:data::acct:cat"},
                                                                  {"c_ver", "42"},
                                                                  {"lg", "isa"},
                                                                  {"tile", TileKey(1, 1, 1).ToTileId()}}));
  }
  {
    RequestTagScope scope("Protect", catalog, std::string("routing"));
    EXPECT_EQ(CurrentTags(), (std::map<std::string, std::string>{
                                 {"api", "Protect"}, {"c_vkn", "vkn:varnok:data::acct:cat"}, {"lg", "routing"}}));
  }
  {
    RequestTagScope scope("Prefetch", "isa", catalog, 7);
    scope.SetCatalogVersion(-1);
    EXPECT_EQ(Tag("c_ver"), "-1");
    EXPECT_EQ(Tag("lg"), "isa");
    EXPECT_EQ(Tag("api"), "Prefetch");
  }
  EXPECT_EQ(Tag("api"), "");
}

TEST(RequestTagScopeTest, QueuedTaskRunsUnderTheTagsItWasQueuedWith) {
  tesk::test::Gate scope_closed;
  std::promise<std::map<std::string, std::string>> seen;
  // Last, so it is gone before what its task refers to.
  tesk::thread::ThreadPoolTaskScheduler scheduler(1);
  {
    RequestTagScope scope("LoadEncoded", TileKey(0, 0, 0), "isa");
    scheduler.EnqueueTask([&] {
      scope_closed.Wait();
      seen.set_value(CurrentTags());
    });
    // A setter after queuing installs a new map: the queued task keeps the
    // one it was queued under.
    scope.SetApi("Load");
    EXPECT_EQ(Tag("api"), "Load");
  }
  EXPECT_EQ(Tag("api"), "");
  scope_closed.Open();
  auto result = seen.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(),
            (std::map<std::string, std::string>{{"api", "LoadEncoded"}, {"tile", "1"}, {"lg", "isa"}}));
}

TEST(RequestTagsTest, KeysAndValueTexts) {
  using namespace tesk::quellan::datastore;
  EXPECT_EQ(ApiTagKey(), "api");
  EXPECT_EQ(CatalogVknTagKey(), "c_vkn");
  EXPECT_EQ(CatalogVersionTagKey(), "c_ver");
  EXPECT_EQ(LayerGroupTagKey(), "lg");
  EXPECT_EQ(TileTagKey(), "tile");
  EXPECT_EQ(ToLogArgument(std::int64_t{-1}), "-1");
  EXPECT_EQ(ToLogArgument(std::int64_t{9223372036854775807}), "9223372036854775807");
  EXPECT_EQ(ToLogArgument(TileKey(0, 0, 0)), "1");
  EXPECT_EQ(ToLogArgument("x"), "x");
  EXPECT_EQ(ToLogArgument(VKN("vkn:varnok:data::acct:cat:layer")), "vkn:varnok:data::acct:cat");
}

}  // namespace request_tags_test
}  // namespace
