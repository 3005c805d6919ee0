#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <tuple>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "mapsdk/datastore/client/tests/ServerBackedClientFixture.h"
#include "tests/support/Gate.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace loads_under_shortages_test {

using Type = ServerLoadRequest::LayerDataType;
using LayerResponse = AbstractDataStoreServer::LayerResponse;

/// A layer's answer reduced to what a clean run decides.
struct Seen {
  Error error = Error::kNone;
  std::string bytes;  // of an encoded layer
  bool out_of_memory = false;  // its reason names out of memory
  friend bool operator<(const Seen& a, const Seen& b) {
    return std::tie(a.error, a.bytes, a.out_of_memory) < std::tie(b.error, b.bytes, b.out_of_memory);
  }
  friend bool operator==(const Seen&, const Seen&) = default;
};

bool NamesOutOfMemory(const std::string& reason) { return reason.find("out of memory") != std::string::npos; }

Seen See(const LayerResponse& answer) {
  Seen seen{answer.GetError(), "", !answer.IsSuccessful() && NamesOutOfMemory(answer.GetReason())};
  if (answer.IsSuccessful() && answer.GetResult().layer) {
    if (const auto* encoded = std::get_if<::quellan::decoder::EncodedLayer>(answer.GetResult().layer.get())) {
      seen.bytes.assign(static_cast<const char*>(encoded->data), encoded->size);
    }
  }
  return seen;
}

/// Everything one load answered: its layers by name, and its ends.
struct Heard {
  std::mutex mutex;
  std::map<std::string, std::vector<Seen>> layers;
  int ends = 0;
  bool threw = false;  // the call that started it threw
  bool cancelled = false;  // cancelled by its caller as it started
  bool cancel_threw = false;
  bool succeeded = false;
  Error error = Error::kNone;
  bool out_of_memory = false;
  test::Gate ended;

  void Layer(const LayerResponse& answer) {
    const test::ExemptAllocations bookkeeping;
    const std::lock_guard lock(mutex);
    layers[answer.GetPayload().layer_name].push_back(See(answer));
  }
  template <typename Answer>
  void End(const Answer& answer) {
    const test::ExemptAllocations bookkeeping;
    {
      const std::lock_guard lock(mutex);
      ++ends;
      succeeded = answer.IsSuccessful();
      error = answer.GetError();
      out_of_memory = !succeeded && NamesOutOfMemory(answer.GetReason());
    }
    ended.Open();
  }
};

/// The per-layer answers of a clean run, by name.
using Clean = std::map<std::string, std::vector<Seen>>;

class LoadsUnderShortagesTest : public ServerBackedClientFixture {
 protected:
  LoadsUnderShortagesTest() {
    // The same catalog on a server that caches in memory alone: the cache
    // database on disk ends the process when it runs out of memory, as the
    // README says, and that end is not what this checks.
    server_.reset();
    settings_.cache_settings.disk_path_mutable.reset();
    settings_.cache_settings.disk_path_protected.reset();
    settings_.cache_settings.max_memory_cache_size = 64ull * 1024 * 1024;
    server_ = MakeInitializedServer();
    const auto added = server_->AddCatalog(kCatalog, Loader(180, false));
    EXPECT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
    server_handle_ = added.GetResult();
  }

  /// "B" in two forms (the client keeps one), a layer without payload and
  /// an unknown one.
  ServerLoadRequest ServerRequest(client::FetchOptions fetch_option) const {
    ServerLoadRequest request;
    request.tile_key = root_;
    request.fetch_option = fetch_option;
    for (const auto& [name, type] : Layers()) {
      request.layers.push_back({type, name, server_handle_});
    }
    return request;
  }
  TileLoadRequest ClientRequest(client::FetchOptions fetch_option) const {
    TileLoadRequest request;
    request.WithTileKey(root_).WithFetchOption(fetch_option);
    for (const auto& [name, type] : Layers()) {
      request.WithLayer(name, type);
    }
    return request;
  }
  static std::vector<std::pair<std::string, Type>> Layers() {
    return {{"B", Type::Encoded}, {"B", Type::Decoded}, {"A", Type::Encoded}, {"Unknown", Type::Encoded}};
  }

  // The calls run on the test's threads with their memory refused like the
  // library's; a call that throws is kept as such, and must answer nothing.
  std::shared_ptr<Heard> LoadThroughServer(client::FetchOptions fetch_option, bool cancel = false) {
    std::shared_ptr<Heard> heard;
    std::optional<ServerLoadRequest> request;
    std::optional<client::CancellationContext> context;
    {
      const test::ExemptAllocations bookkeeping;
      heard = std::make_shared<Heard>();
      heard->cancelled = cancel;
      request = ServerRequest(fetch_option);
      context.emplace();
    }
    try {
      server_->Load(
          *request, [heard](LayerResponse answer) { heard->Layer(answer); },
          [heard](client::ApiResponse<client::ApiNoResult, Error> answer) { heard->End(answer); }, *context);
    } catch (const std::bad_alloc&) {
      heard->threw = true;
    }
    if (cancel) {
      try {
        context->CancelOperation();
      } catch (...) {
        heard->cancel_threw = true;
      }
    }
    return heard;
  }
  static std::shared_ptr<Heard> LoadThroughClient(DataStoreClient& client, const TileLoadRequest& request,
                                                  bool cancel = false) {
    std::shared_ptr<Heard> heard;
    {
      const test::ExemptAllocations bookkeeping;
      heard = std::make_shared<Heard>();
      heard->cancelled = cancel;
    }
    try {
      AsyncResult result = client.Load(request);
      client::CancellationToken token = result.Then([heard](client::ApiResponse<TileLoadResult, Error> answer) {
        if (answer.IsSuccessful()) {
          for (const LayerResponse& layer : answer.GetResult()) {
            heard->Layer(layer);
          }
        }
        heard->End(answer);
      });
      if (cancel) {
        try {
          token.Cancel();
        } catch (...) {
          heard->cancel_threw = true;
        }
      }
    } catch (const std::bad_alloc&) {
      heard->threw = true;
    }
    return heard;
  }

  /// What went wrong in the loads checked, by kind.
  struct Tally {
    std::size_t loads = 0;
    std::size_t threw = 0;
    std::size_t failed = 0;
    std::size_t answered_twice = 0;     // a layer answered more often than asked for, or an end twice
    std::size_t unanswered = 0;         // a layer missing from a server load or a client load that succeeded, or no end
    std::size_t answered_after_throw = 0;
    std::size_t wrong = 0;              // an answer neither as clean nor naming out of memory
    std::size_t failed_when_calm = 0;
  };

  /// Checks one load's answers against a clean run's: a call that threw
  /// answers nothing; else one end, each layer answered as often as it was
  /// asked for (in a failed server load too), as in the clean run or failed naming out of memory (or
  /// cancelled, when it was); a failed end names out of memory. The client
  /// holds no layers when its load failed.
  static void Expect(Heard& heard, const Clean& clean, bool calm, bool through_client, Tally& tally) {
    const std::lock_guard lock(heard.mutex);
    ++tally.loads;
    EXPECT_FALSE(heard.cancel_threw) << "a cancel threw";
    if (heard.threw) {
      ++tally.threw;
      const bool silent = heard.ends == 0 && heard.layers.empty();
      tally.answered_after_throw += silent ? 0 : 1;
      EXPECT_TRUE(silent) << "a call that threw answered";
      return;
    }
    tally.answered_twice += heard.ends > 1 ? 1 : 0;
    tally.unanswered += heard.ends == 0 ? 1 : 0;
    EXPECT_EQ(heard.ends, 1);
    if (!heard.succeeded && heard.cancelled && heard.error == Error::kRequestCancelled) {
      return;  // a cancelled load through the client answers no layers
    }
    if (!heard.succeeded) {
      ++tally.failed;
      tally.failed_when_calm += calm ? 1 : 0;
      tally.wrong += heard.error == Error::kUnknown && heard.out_of_memory ? 0 : 1;
      EXPECT_FALSE(calm) << "a load failed after the shortages stopped";
      EXPECT_EQ(heard.error, Error::kUnknown);
      EXPECT_TRUE(heard.out_of_memory);
      if (through_client) {
        return;
      }
    }
    for (const auto& [name, expected] : clean) {
      const auto found = heard.layers.find(name);
      const std::vector<Seen> seen = found == heard.layers.end() ? std::vector<Seen>() : found->second;
      tally.answered_twice += seen.size() > expected.size() ? 1 : 0;
      // A server load tells every layer, also when it ended failed.
      tally.unanswered += seen.size() < expected.size() ? 1 : 0;
      EXPECT_EQ(seen.size(), expected.size()) << name << " answered as often as it was asked for";
      std::vector<Seen> left = expected;
      for (const Seen& one : seen) {
        const auto same = std::find(left.begin(), left.end(), one);
        if (same != left.end()) {
          left.erase(same);
          continue;
        }
        if (heard.cancelled && one.error == Error::kRequestCancelled) {
          continue;
        }
        tally.failed_when_calm += calm ? 1 : 0;
        tally.wrong += one.error == Error::kUnknown && one.out_of_memory ? 0 : 1;
        EXPECT_FALSE(calm) << name << " failed after the shortages stopped";
        EXPECT_EQ(one.error, Error::kUnknown) << name;
        EXPECT_TRUE(one.out_of_memory) << name;
      }
    }
    EXPECT_EQ(heard.layers.size(), clean.size());
  }

  static Clean LayersOf(Heard& heard) {
    const std::lock_guard lock(heard.mutex);
    Clean clean = heard.layers;
    for (auto& [name, seen] : clean) {
      std::sort(seen.begin(), seen.end());
    }
    return clean;
  }
};

// Loads through the server and through a client over it, some cancelled as
// they start, while the library's threads run short of memory for a moment
// again and again: every load ends
// once, answers each of its layers once (the client's result holds each
// once), as a clean run does or failed naming out of memory; and once the
// shortages stop every load succeeds as before.
TEST_F(LoadsUnderShortagesTest, EveryLayerIsAnsweredOnceAndLoadsSucceedOnceTheShortagesStop) {
  // No room in the client's caches: every load reaches the server.
  auto client = std::make_unique<DataStoreClient>(server_, DataStoreClientSettings{0});
  ClientCatalogSettings at_180;
  at_180.version = 180;
  ASSERT_TRUE(client->AddCatalog(kCatalog, at_180).IsSuccessful());

  // The clean run downloads the tile into the cache; the loads below read it
  // from there, so the network stays out of the shortages.
  auto first = LoadThroughServer(client::OnlineIfNotFound);
  ASSERT_TRUE(first->ended.Wait());
  auto clean_run = LoadThroughServer(client::CacheOnly);
  ASSERT_TRUE(clean_run->ended.Wait());
  ASSERT_TRUE(clean_run->succeeded);
  const Clean clean = LayersOf(*clean_run);
  ASSERT_EQ(clean.at("B").size(), 2u);
  auto clean_client = LoadThroughClient(*client, ClientRequest(client::CacheOnly));
  ASSERT_TRUE(clean_client->ended.Wait());
  ASSERT_TRUE(clean_client->succeeded);
  // The client keeps one form of a layer a request names twice.
  const Clean clean_by_client = LayersOf(*clean_client);
  ASSERT_EQ(clean_by_client.size(), clean.size());

  struct Setting {
    std::size_t period;
    std::size_t burst;
  };
  // Short bursts often, longer ones seldom.
  const std::vector<Setting> settings = {{3000, 20}, {20000, 100}, {50000, 1000}};
  const char* const repeat = std::getenv("TESK_SHORTAGE_LOADS");
  const int loads = repeat != nullptr ? std::atoi(repeat) : 60;
  constexpr int kThreads = 3;
  std::size_t refused = 0;
  // Checked once both are gone, so that a late answer shows too.
  struct Checked {
    std::shared_ptr<Heard> heard;
    bool calm;
    bool through_client;
    std::size_t setting;
  };
  std::vector<Checked> all;
  std::mutex all_mutex;
  std::size_t hangs = 0;
  for (std::size_t s = 0; s < settings.size(); ++s) {
    const Setting& setting = settings[s];
    {
      const test::RefusedBursts shortages(setting.period, setting.burst);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, s] {
          TileLoadRequest request;
          {
            const test::ExemptAllocations bookkeeping;
            request = ClientRequest(client::CacheOnly);
          }
          for (int i = 0; i < loads; ++i) {
            // Every other load's calls keep their memory, so that the
            // shortages also reach the work those calls started.
            std::optional<test::ExemptAllocations> calls_exempt;
            if (i % 2 == 0) {
              calls_exempt.emplace();
            }
            // Every fifth load is cancelled as it starts.
            const bool cancel = i % 5 == 4;
            auto by_server = LoadThroughServer(client::CacheOnly, cancel);
            auto by_client = LoadThroughClient(*client, request, cancel);
            calls_exempt.reset();
            const test::ExemptAllocations bookkeeping;
            for (const auto& heard : {by_server, by_client}) {
              if (!heard->threw && !heard->ended.Wait()) {
                ADD_FAILURE() << "a load hangs";
                const std::lock_guard lock(all_mutex);
                ++hangs;
              }
            }
            const std::lock_guard lock(all_mutex);
            all.push_back({by_server, false, false, s});
            all.push_back({by_client, false, true, s});
          }
        });
      }
      for (std::thread& thread : threads) {
        thread.join();
      }
      refused += shortages.Refused();
    }
    // Calm: every load succeeds as the clean run did.
    for (int i = 0; i < 3; ++i) {
      auto by_server = LoadThroughServer(client::CacheOnly);
      auto by_client = LoadThroughClient(*client, ClientRequest(client::CacheOnly));
      ASSERT_TRUE(by_server->ended.Wait());
      ASSERT_TRUE(by_client->ended.Wait());
      all.push_back({by_server, true, false, s});
      all.push_back({by_client, true, true, s});
    }
  }
  client.reset();
  server_.reset();
  std::vector<Tally> tallies(settings.size());
  for (const Checked& checked : all) {
    SCOPED_TRACE(testing::Message() << settings[checked.setting].burst << " every " << settings[checked.setting].period
                                    << (checked.through_client ? ", through the client" : ", through the server")
                                    << (checked.calm ? ", calm" : ""));
    Expect(*checked.heard, checked.through_client ? clean_by_client : clean, checked.calm, checked.through_client,
           tallies[checked.setting]);
  }
  for (std::size_t s = 0; s < settings.size(); ++s) {
    const Tally& t = tallies[s];
    std::cout << "shortages of " << settings[s].burst << " every " << settings[s].period << ": loads " << t.loads
              << ", threw " << t.threw << ", failed " << t.failed << ", answered twice " << t.answered_twice
              << ", unanswered " << t.unanswered << ", answered after a throw " << t.answered_after_throw
              << ", wrong " << t.wrong << ", failed when calm " << t.failed_when_calm << "\n";
  }
  std::cout << "hangs " << hangs << ", refused " << refused << std::endl;
  EXPECT_GT(refused, 0u);
}

}  // namespace loads_under_shortages_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
