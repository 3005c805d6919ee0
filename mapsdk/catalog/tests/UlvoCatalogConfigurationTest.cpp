/*
 * Checks how a catalog reads its layer group configuration and layer descriptors, protects them in
 * the cache and resolves layer names to groups from them. TestUlvoCatalog notes the partitions it
 * protects, releases and reads in the blocking way; ClearNotes starts those notes afresh, so it
 * has to run just before the step under test. The earlier tests go through the loopback service.
 * The last two warm the cache, then switch settings_ to a scheduler run by hand, so that the work
 * happens on the test's thread and its allocations can be refused at one position after another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/tests/UlvoCatalogFixture.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualTaskScheduler.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace ulvo_configuration_test {

using Names = std::vector<std::string>;
using ConfigurationResponse = UlvoCatalog::ConfigurationDataResponse;

constexpr char kConfigurationQuery[] = "/query/v1/layers/configuration/partitions";

class UlvoCatalogConfigurationTest : public UlvoCatalogFixture {
 protected:
  static ConfigurationResponse GroupConfiguration(UlvoCatalog& catalog, const std::string& group,
                                                  client::FetchOptions option = client::OnlineIfNotFound) {
    return Await<ConfigurationResponse>(
        [&](auto callback) { catalog.GetLayerGroupConfiguration(group, option, {}, std::move(callback)); });
  }

  static UlvoCatalog::ResolutionResponse Resolve(UlvoCatalog& catalog, Names layers, Names preferred,
                                                 std::int32_t level) {
    return Await<UlvoCatalog::ResolutionResponse>([&](auto callback) {
      catalog.ResolveLayerGroups(client::OnlineIfNotFound, std::move(layers), std::move(preferred), level, {},
                                 std::move(callback));
    });
  }
};

TEST_F(UlvoCatalogConfigurationTest, AGroupConfigurationProtectsBothConfigurationPartitions) {
  PublishConfiguration({{"rendering", {"Road-14", "Building-14"}}});
  auto catalog = MakeUlvo();
  const auto answer = GroupConfiguration(*catalog, "rendering");
  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_NE(answer.GetResult().layer_group_configuration, nullptr);
  EXPECT_NE(answer.GetResult().layer_descriptors, nullptr);
  EXPECT_TRUE(catalog->IsPartitionProtected("configuration", "layer_descriptors"));
  EXPECT_TRUE(catalog->IsPartitionProtected("configuration", "layer_groups"));
  EXPECT_TRUE(catalog->IsConfigurationCached());

  // Protected already: a second answer protects nothing again.
  catalog->ClearNotes();
  ASSERT_TRUE(GroupConfiguration(*catalog, "rendering").IsSuccessful());
  EXPECT_TRUE(catalog->Protected().empty());

  catalog->ReleaseConfiguration();
  EXPECT_EQ(catalog->Released(), (Names{"configuration/layer_descriptors", "configuration/layer_groups"}));
  EXPECT_FALSE(catalog->IsPartitionProtected("configuration", "layer_groups"));
  EXPECT_TRUE(Drained(*catalog));
}

TEST_F(UlvoCatalogConfigurationTest, FetcherErrorsReachTheCallerMapped) {
  struct Case {
    const char* name;
    bool publish_undecodable;
    Error expected;
  };
  for (const Case& c : {Case{"code 0: the groups do not decode", true, Error::kInvalidData},
                        Case{"code 9: the metadata is not found", false, Error::kNotFound}}) {
    SCOPED_TRACE(c.name);
    // Undecodable blobs still have good metadata, so that row fails at decoding; the other row
    // fails one step earlier, at the metadata query.
    if (c.publish_undecodable) {
      Publish("configuration", "layer_descriptors", "hd", std::string("\xff\xff\xff", 3));
      Publish("configuration", "layer_groups", "hg", std::string("\xff\xff\xff", 3));
    } else {
      // Two refusals, one for the group's request and one for the descriptors' request: a failed
      // query leaves nothing in the cache that could serve the second call.
      service_.Script(kConfigurationQuery, {test::LoopbackAnswer(404), test::LoopbackAnswer(404)});
    }
    auto catalog = MakeUlvo(c.publish_undecodable ? 7 : 8);
    const auto group = GroupConfiguration(*catalog, "rendering");
    EXPECT_FALSE(group.IsSuccessful());
    EXPECT_EQ(group.GetError(), c.expected);
    const auto descriptors = Await<UlvoCatalog::LayerDescriptorsResponse>(
        [&](auto callback) { catalog->GetLayerDescriptors(client::OnlineIfNotFound, {}, std::move(callback)); });
    EXPECT_FALSE(descriptors.IsSuccessful());
    EXPECT_EQ(descriptors.GetError(), c.expected);
    if (c.publish_undecodable) {
      // The layers' layout is read from the same blobs.
      EXPECT_EQ(Resolve(*catalog, {"Road"}, {}, 14).GetError(), Error::kInvalidData);
    }
    EXPECT_TRUE(catalog->Protected().empty());
  }
}

TEST_F(UlvoCatalogConfigurationTest, ProtectConfigurationSkipsWhatIsProtected) {
  PublishConfiguration({{"rendering", {"Road-14"}}});
  auto catalog = MakeUlvo();
  // Reading the descriptors protects that one partition. The catalog configuration read below
  // brings in the groups but leaves them unprotected, so exactly one partition is left for
  // ProtectConfiguration.
  const auto descriptors = Await<UlvoCatalog::LayerDescriptorsResponse>(
      [&](auto callback) { catalog->GetLayerDescriptors(client::OnlineIfNotFound, {}, std::move(callback)); });
  ASSERT_TRUE(descriptors.IsSuccessful());
  EXPECT_EQ(catalog->Protected(), Names{"configuration/layer_descriptors"});
  ASSERT_TRUE(Await<UlvoCatalog::CatalogConfigurationResponse>([&](auto callback) {
                catalog->GetCatalogConfiguration(client::OnlineIfNotFound, {}, std::move(callback));
              }).IsSuccessful());

  catalog->ClearNotes();
  EXPECT_TRUE(catalog->ProtectConfiguration());
  EXPECT_EQ(catalog->Protected(), Names{"configuration/layer_groups"});
}

TEST_F(UlvoCatalogConfigurationTest, BlockingConfigurationReadsOnlyTheLayerGroups) {
  PublishConfiguration({{"rendering", {"Road-14"}}});
  auto catalog = MakeUlvo();
  using Data = TestUlvoCatalog::DataSyncResponse;
  // A value in read replaces the result of the blocking cache read, and without one the real read
  // runs. An empty error means that success is expected; line is a log message to look for, or
  // null.
  struct Case {
    const char* name;
    std::optional<Data> read;
    std::optional<Error> error;
    const char* line;
  };
  // Order matters: the first row needs a cache without the configuration, and the last row fills
  // it before its own read. The two middle rows replace the read, so the state of the cache does
  // not touch them.
  const Case cases[] = {
      {"not cached", std::nullopt, Error::kNotFound, nullptr},
      {"no data", Data(std::make_shared<std::vector<std::uint8_t>>()), Error::kInvalidData,
       "Configuration data is invalid"},
      {"not a configuration", Data(std::make_shared<std::vector<std::uint8_t>>(3, 0xff)), Error::kInvalidData,
       "Failed to parse configuration data"},
      {"cached", std::nullopt, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.read == std::nullopt && c.error == std::nullopt) {
      // Bring the blob into the cache.
      ASSERT_TRUE(Await<UlvoCatalog::FetchConfigurationResponse>(
                      [&](auto callback) { catalog->FetchConfiguration({}, std::move(callback)); })
                      .IsSuccessful());
    }
    catalog->data_sync_answer = c.read;
    // Cleared after the fetch, so that SyncReads holds just the read made by the call below.
    catalog->ClearNotes();
    test::LogCapture log;
    const auto answer = catalog->GetCatalogConfigurationSync();
    EXPECT_EQ(catalog->SyncReads(), Names{"configuration/layer_groups"});
    if (c.error) {
      EXPECT_EQ(answer.GetError(), *c.error);
    } else {
      ASSERT_TRUE(answer.IsSuccessful());
      EXPECT_NE(answer.GetResult(), nullptr);
    }
    if (c.line != nullptr) {
      EXPECT_TRUE(log.Contains(c.line));
    }
  }
}

TEST_F(UlvoCatalogConfigurationTest, ResolvesLayersAtTheRequestedLevel) {
  // Level 5: A [a, b], B [c, d], C [c, d]; "s" is a layer name of level 7.
  PublishConfiguration({{"A", {"a-5", "b-5", "s-7"}}, {"B", {"c-5", "d-5"}}, {"C", {"c-5", "d-5"}}});
  auto catalog = MakeUlvo();
  test::LogCapture log;
  // Trace at level 5: a is in A; c and d are in both B and C, and B is taken; Z names no group and
  // is passed over; s exists at level 7 only and becomes a stem layer; x is nowhere. The repeated
  // a is answered twice and both of its pairs stand together, so the result does not follow the
  // order of the request.
  const auto answer = Resolve(*catalog, {"a", "c", "x", "s", "d", "a"}, {"Z", "A"}, 5);
  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetResult().layer_groups,
            (std::vector<LayerGroupPair>{{"a", "A"}, {"a", "A"}, {"c", "B"}, {"d", "B"}}));
  EXPECT_EQ(answer.GetResult().stem_layers, Names{"s"});
  EXPECT_EQ(answer.GetResult().unresolved_layers, Names{"x"});
  const std::string prefix = "ResolveLayerGroups, no layer group found, vkn=" + std::string(kCatalog);
  const auto lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.find(prefix) != line.npos; }),
            1);
  EXPECT_TRUE(log.Contains(prefix + ", layer=x"));

  const std::size_t requests = service_.Requests().size();
  for (const std::int32_t level : {32, 40, -1}) {
    const auto refused = Resolve(*catalog, {"a"}, {}, level);
    EXPECT_EQ(refused.GetError(), Error::kInvalidArgument) << level;
  }
  EXPECT_EQ(service_.Requests().size(), requests);
}

TEST_F(UlvoCatalogConfigurationTest, AFailedLayoutIsLoggedAndMapped) {
  // One scripted 404 makes the metadata query fail, so there is no layout to resolve against. The
  // whole resolution then has to fail with kNotFound instead of listing a as unresolved.
  service_.Script(kConfigurationQuery, {test::LoopbackAnswer(404)});
  auto catalog = MakeUlvo();
  test::LogCapture log;
  const auto answer = Resolve(*catalog, {"a"}, {}, 5);
  EXPECT_EQ(answer.GetError(), Error::kNotFound);
  EXPECT_TRUE(log.Contains("ResolveLayerGroups, failed to get layers layout, vkn=" + std::string(kCatalog) +
                           ", error=kNotFound"));
}

// A configuration read that runs out of memory, at any of its allocations in
// turn, answers the layers' resolution kUnknown naming out of memory: the
// data it read may well be sound, so it is never kInvalidData.
TEST_F(UlvoCatalogConfigurationTest, AConfigurationReadOutOfMemoryAnswersOutOfMemoryNeverInvalidData) {
  PublishConfiguration({{"rendering", {"Road-14", "Building-14"}}});
  ASSERT_TRUE(Resolve(*MakeUlvo(), {"Road"}, {}, 14).IsSuccessful());
  // Now cached: each catalog below reads it from the cache, on this thread.
  auto manual = std::make_shared<test::ManualTaskScheduler>();
  // Set after the warming run, so that just the catalogs made below use it. Queued tasks then run
  // in RunAll on this thread, where their allocations meet the refusal in force.
  settings_.task_scheduler = manual;
  const test::UnreportedLeaks unreported;
  int out_of_memory = 0;
  bool whole = false;
  // The number of allocations let through before one is refused: 0 refuses the first, 1 the
  // second. The loop ends with the first pass in which no refusal happened, since the whole path
  // then fits; the bound of 20000 stops a path that does not get there.
  for (std::size_t allowed = 0; !whole && allowed < 20000; ++allowed) {
    SCOPED_TRACE(allowed);
    auto catalog = MakeUlvo();
    auto answered = std::make_shared<std::promise<UlvoCatalog::ResolutionResponse>>();
    auto future = answered->get_future();
    // Built before the refusal starts, so the test's own strings take no place in the allocation
    // count.
    Names layers{"Road"};
    Names preferred;
    bool started = true;
    {
      const test::RefusedAllocations refused(allowed, test::RefusedAllocations::Refusal::kOnlyTheNext);
      try {
        catalog->ResolveLayerGroups(client::CacheOnly, std::move(layers), std::move(preferred), 14, {},
                                    [answered](UlvoCatalog::ResolutionResponse response) {
                                      answered->set_value(std::move(response));
                                    });
      } catch (const std::bad_alloc&) {
        // Refused before the request was taken: nothing to answer.
        started = false;
      }
      // Run while the refusal is in force, so allocations made in queued tasks are reached as well
      // as those of the call itself.
      manual->RunAll();
      whole = !refused.AnyRefused();
    }
    // Whatever is still queued runs now with memory available, so that a late answer is in before
    // the future is read.
    manual->RunAll();
    if (!started) {
      continue;
    }
    const UlvoCatalog::ResolutionResponse answer = Take(future);
    if (answer.IsSuccessful()) {
      continue;
    }
    EXPECT_NE(answer.GetError(), Error::kInvalidData) << answer.GetReason();
    EXPECT_FALSE(answer.GetReason().empty()) << ErrorToString(answer.GetError());
    // Other failures may carry a different code as long as it is not kInvalidData and a reason is
    // given; one that names out of memory must be kUnknown.
    if (NamesOutOfMemory(answer.GetReason())) {
      EXPECT_EQ(answer.GetError(), Error::kUnknown);
      ++out_of_memory;
    }
  }
  // Without these two checks the test could pass by hitting the bound before the end of the path,
  // or without a single refusal showing up in an answer.
  EXPECT_TRUE(whole);
  EXPECT_GT(out_of_memory, 0);
}

// A shortage that passes, from each allocation of a resolution on in turn:
// the resolution is answered, naming out of memory when it failed, even when
// the shortage still lasts while its failure is answered (a start that lost
// its answer's continuation, a cause's text that cannot be copied), and once
// memory comes back the same catalog resolves the layers as in a clean run.
TEST_F(UlvoCatalogConfigurationTest, AResolutionDuringAShortageThatPassesIsAnsweredAndTheNextSucceeds) {
  PublishConfiguration({{"rendering", {"Road-14", "Building-14"}}});
  ASSERT_TRUE(Resolve(*MakeUlvo(), {"Road"}, {}, 14).IsSuccessful());
  // Now cached: each catalog below reads it on this thread, as a load's
  // resolution whose metadata read is refused before it is queued.
  auto manual = std::make_shared<test::ManualTaskScheduler>();
  settings_.task_scheduler = manual;
  const test::UnreportedLeaks unreported;
  // The burst is how many allocations in a row are refused. With allowed 3 and burst 8, the fourth
  // to the eleventh fail and the twelfth succeeds; a burst of 1000 reaches much further into the
  // handling of the failure.
  for (const std::size_t burst : {std::size_t{8}, std::size_t{1000}}) {
    int failed = 0;
    bool whole = false;
    for (std::size_t allowed = 0; !whole && allowed < 20000; ++allowed) {
      SCOPED_TRACE(testing::Message() << "burst " << burst << ", allowed " << allowed);
      auto catalog = MakeUlvo();
      auto answered = std::make_shared<std::promise<UlvoCatalog::ResolutionResponse>>();
      auto future = answered->get_future();
      Names layers{"Road"};
      bool started = true;
      {
        const test::RefusedAllocations refused(allowed, burst);
        try {
          catalog->ResolveLayerGroups(client::OnlineIfNotFound, std::move(layers), {}, 14, {},
                                      [answered](UlvoCatalog::ResolutionResponse response) {
                                        answered->set_value(std::move(response));
                                      });
        } catch (const std::bad_alloc&) {
          // Refused before the request was taken: nothing to answer.
          started = false;
        }
        manual->RunAll();
        whole = !refused.AnyRefused();
      }
      manual->RunAll();
      if (started) {
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
          // Its destructor would wait for the unanswered request for good:
          // the catalog is let go of unfreed, so the test fails instead.
          catalogs_.pop_back();
          // This shared_ptr is never deleted, so its reference keeps the catalog from being
          // destroyed. The fixture's own entry, the last in catalogs_, is dropped first, which
          // takes the catalog out of the fixture's hands.
          new std::shared_ptr<TestUlvoCatalog>(std::move(catalog));
          FAIL() << "the resolution was not answered";
        }
        const UlvoCatalog::ResolutionResponse answer = future.get();
        if (!answer.IsSuccessful()) {
          ++failed;
          // A failure has no other permitted form here, unlike in the test above: kUnknown, with a
          // reason that names out of memory.
          EXPECT_EQ(answer.GetError(), Error::kUnknown) << answer.GetReason();
          EXPECT_TRUE(NamesOutOfMemory(answer.GetReason())) << answer.GetReason();
        }
      }
      // The second request goes to the same catalog with no refusal in force, so a failure here
      // would mean that the shortage left lasting damage in the catalog's state.
      auto next = std::make_shared<std::promise<UlvoCatalog::ResolutionResponse>>();
      auto next_future = next->get_future();
      catalog->ResolveLayerGroups(
          client::OnlineIfNotFound, {"Road"}, {}, 14, {},
          [next](UlvoCatalog::ResolutionResponse response) { next->set_value(std::move(response)); });
      manual->RunAll();
      ASSERT_EQ(next_future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
      const UlvoCatalog::ResolutionResponse later = next_future.get();
      ASSERT_TRUE(later.IsSuccessful()) << ErrorToString(later.GetError()) << ": " << later.GetReason();
      EXPECT_EQ(later.GetResult().layer_groups, (std::vector<LayerGroupPair>{{"Road", "rendering"}}));
      // Both requests must have given up their pending contexts, the failed one included; one left
      // behind would count as a request still running when the catalog is destroyed.
      EXPECT_EQ(catalog->GetPendingContexts().GetContextCount(), 0u);
    }
    EXPECT_TRUE(whole);
    EXPECT_GT(failed, 0);
  }
}

}  // namespace ulvo_configuration_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
