// The loader's per-tile server cycle over a warm cache: construct the server,
// Initialize it over the same cache folders, add the catalog blocking with
// credentials, a fixed version and prewarm set, and drop the server (cancel
// and wait). The platform is the tests' loopback data and account services;
// the counters give the sign-ins per cycle.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "mapsdk/datastore/server/DataStoreServer.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/LoopbackAccountService.h"
#include "tests/support/LoopbackDataService.h"
#include "tests/support/TempDirectory.h"

namespace {

using tesk::quellan::datastore::AddCatalogSettings;
using tesk::quellan::datastore::DataStoreServer;
using tesk::quellan::datastore::DataStoreServerSettings;
using tesk::quellan::datastore::Error;

constexpr char kCatalog[] = "vkn:local:data::acct:roads";
constexpr std::int64_t kVersion = 180;

// Members are destroyed in reverse order: the settings, with their references to the network
// handler and scheduler, go before the two services, and the temporary folder goes last.
struct LoopbackPlatform {
  LoopbackPlatform() {
    namespace proto = com::varnok::platform::schema::quellan::v1::configuration;
    // One group, roads, with the single layer L-5 at bitset index 1. It is published below as the
    // layer_groups partition.
    proto::Configuration groups;
    (*(*groups.mutable_layer_groups())["roads"].mutable_layers_extended())["L-5"].set_layer_bitset_index(1);
    proto::Configuration descriptors;
    descriptors.mutable_layer_descriptors()->add_file()->set_name("ulvo.proto");
    Publish("layer_descriptors", "hd", descriptors.SerializeAsString());
    Publish("layer_groups", "hg", groups.SerializeAsString());
    // The latest version equals the fixed one requested through catalog.version, so the two cannot
    // disagree.
    service.SetLatestVersion(kVersion);
    const auto network = tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(2);
    settings.network = network;
    settings.task_scheduler = std::make_shared<tesk::thread::ThreadPoolTaskScheduler>(2);
    settings.lookup_endpoint_provider = service.Settings(network).lookup_endpoint_provider;
    settings.cache_settings.disk_path_mutable = temp.Join("mutable");
    settings.cache_settings.disk_path_protected = temp.Join("protected");
    catalog.version = kVersion;
    catalog.default_cache_expiration = 2592000;
    catalog.prewarm_catalog = true;
    // The token endpoint is the loopback account service, which is what lets the benchmark count
    // sign-ins from TokenRequests.
    catalog.credentials = tesk::authentication::AccessKeyCredentials("id", "secret", accounts.TokenEndpointUrl());
  }

  // Registers the partition and its blob under the same handle. The two must match, since the
  // partition entry carries only the handle and size, not the bytes.
  void Publish(const std::string& partition, const std::string& handle, const std::string& bytes) {
    tesk::test::LoopbackDataService::Partition entry;
    entry.id = partition;
    entry.data_handle = handle;
    entry.data_size = static_cast<std::int64_t>(bytes.size());
    service.AddPartition("configuration", entry);
    service.SetBlob("configuration", handle, bytes);
  }

  /// One cycle; false when a step failed.
  bool Cycle() {
    // The server is local to the cycle, so it is dropped on each return path, and its teardown
    // counts towards the cycle's time. Each new server gets the same settings, and with them the
    // folders the previous one used.
    auto server = std::make_shared<DataStoreServer>(settings);
    if (server->Initialize() != Error::kNone) {
      return false;
    }
    // Success is worked out before the server is destroyed, so the result does not depend on the
    // teardown.
    return server->AddCatalog(kCatalog, catalog).IsSuccessful();
  }

  tesk::test::TempDirectory temp;
  tesk::test::LoopbackDataService service{kCatalog};
  tesk::test::LoopbackAccountService accounts{service.Server()};
  DataStoreServerSettings settings;
  AddCatalogSettings catalog;
};

void BM_ServerPerTileCycle(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count. Each
  // call starts with a new platform and empty folders, which is why the warm-up cycle is repeated
  // here, outside the timed loop.
  LoopbackPlatform platform;
  if (!platform.Cycle()) {
    state.SkipWithError("warm-up cycle failed");
    return;
  }
  // Taken after the warm-up, so that cycle's sign-ins stay out of the counter. With 2 requests
  // before the loop and 102 after 100 cycles, the counter shows 1.
  const std::size_t sign_ins_before = platform.accounts.TokenRequests().size();
  for (auto _ : state) {
    if (!platform.Cycle()) {
      state.SkipWithError("cycle failed");
      return;
    }
  }
  const auto sign_ins = static_cast<double>(platform.accounts.TokenRequests().size() - sign_ins_before);
  state.counters["token_requests_per_cycle"] =
      benchmark::Counter(sign_ins / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ServerPerTileCycle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
