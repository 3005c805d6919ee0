// The client's hot path, a Load answered wholly from its results LRU, and
// one request registered and completed through PendingContexts, each beside
// the same work done with a bare std::map and a std::function call.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "mapsdk/datastore/client/DataStoreClient.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "tests/support/ScriptedDataStoreServer.h"

namespace {

using namespace tesk::quellan::datastore;

// Each side of the Load comparison covers this many layers, so changing it changes the client load
// and the map baseline together.
constexpr int kLayers = 10;

// Builds Layer0 to Layer9. The names share their first five characters, so telling two of them
// apart takes a comparison up to the sixth.
std::vector<std::string> LayerNames() {
  std::vector<std::string> names;
  for (int i = 0; i < kLayers; ++i) {
    names.push_back("Layer" + std::to_string(i));
  }
  return names;
}

void BM_ClientLoadFromResultsLru(benchmark::State& state) {
  auto server = std::make_shared<tesk::test::ScriptedDataStoreServer>();
  server->AddKnownCatalog("catalog", 1, 3);
  DataStoreClient client(server, DataStoreClientSettings{64});
  client.AddCatalog("catalog", {});
  TileLoadRequest request;
  request.WithTileKey(tesk::geo::TileKey(5, 6, 14)).WithLayers(LayerNames()).WithCatalogHandle(0);
  std::size_t answered = 0;
  // Adds the number of results in an answer to a running sum. It holds answered by reference, so
  // that variable must outlive each answer still to come.
  const auto count = [&answered](AsyncResult::Response answer) { answered += answer.GetResult().size(); };
  client.Load(request).Then(count);  // warms the LRU through the server
  for (auto _ : state) {
    client.Load(request).Then(count);
  }
  benchmark::DoNotOptimize(answered);
  // Read once after the loop, so it includes the load that warmed the LRU. A value that grows with
  // the iterations means the timed loads reached the server.
  state.counters["server_loads"] = static_cast<double>(server->LoadCount());
}
BENCHMARK(BM_ClientLoadFromResultsLru);

// The same ten lookups in a plain ordered map with one callback call.
void BM_BaselineMapLookupsAndCallback(benchmark::State& state) {
  using Key = std::tuple<std::size_t, std::uint64_t, std::string, int>;
  std::map<Key, std::shared_ptr<const int>> results;
  const std::vector<std::string> names = LayerNames();
  for (const std::string& name : names) {
    // The keys differ in the name alone. Tuples compare element by element, so each comparison
    // passes two equal numbers before it reaches the string.
    results.emplace(Key(0, 12345, name, 0), std::make_shared<const int>(1));
  }
  std::size_t answered = 0;
  const std::function<void(std::vector<std::shared_ptr<const int>>)> callback =
      [&answered](std::vector<std::shared_ptr<const int>> found) { answered += found.size(); };
  for (auto _ : state) {
    // Made anew in each iteration and moved into the callback, so its allocation and release are
    // part of the timed work.
    std::vector<std::shared_ptr<const int>> found;
    found.reserve(names.size());
    for (const std::string& name : names) {
      // The iterator is used without a check against end, which holds because the same names
      // filled the map above. Copying the pointer out also takes a reference.
      found.push_back(results.find(Key(0, 12345, name, 0))->second);
    }
    callback(std::move(found));
  }
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_BaselineMapLookupsAndCallback);

using Done = tesk::client::ApiResponse<tesk::client::ApiNoResult, Error>;

void BM_PendingContextsRegisterAndComplete(benchmark::State& state) {
  PendingContexts pending;
  std::size_t answered = 0;
  for (auto _ : state) {
    // The second argument is the work to start. It calls its completion before it returns, so the
    // request has nothing left to wait for.
    pending.Add(
        tesk::client::CancellationContext(),
        [](tesk::client::CancellationContext, std::function<void(Done)> completion) {
          completion(Done(tesk::client::ApiNoResult()));
        },
        [&answered](Done) { ++answered; });
  }
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_PendingContextsRegisterAndComplete);

// One lookup in an ordered map of registered callbacks and one call.
void BM_BaselineMapLookupAndFunction(benchmark::State& state) {
  std::map<std::uint64_t, std::function<void(Done)>> registered;
  std::size_t answered = 0;
  std::uint64_t next = 0;
  for (auto _ : state) {
    // The counter gives each round a fresh id, so emplace inserts every time. With the erase
    // below, the map holds at most one entry.
    const std::uint64_t id = next++;
    registered.emplace(id, [&answered](Done) { ++answered; });
    const auto found = registered.find(id);
    // The call must come before the erase, which destroys the stored function.
    found->second(Done(tesk::client::ApiNoResult()));
    registered.erase(found);
  }
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_BaselineMapLookupAndFunction);

}  // namespace

BENCHMARK_MAIN();
