// The bundle manager over a warm cache. One tile of one layer group with 20
// layers (8 decoded into generated messages, 6 encoded, 6 dynamic messages
// from the catalog's descriptors): LoadLayers end to end (layer resolution,
// cached index and bundle partition, extraction and the three handlers)
// beside a bare Bundle::ExtractTile plus the decode of each payload. Divide
// the two times per tile for the bundle manager's overhead. Then
// GetDecodedTile of the 8 decoded layers: 8 concurrent identical requests
// (merged into one decode per layer while they overlap) against one request
// and against the same 8 in sequence.
// The platform is the tests' loopback service; after the warm-up nothing
// reaches it.
#include <benchmark/benchmark.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "mapsdk/bundles/Bundle.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/server/BundleManager.h"
#include "mapsdk/decoder/DefaultSchemaDecoder.h"
#include "mapsdk/decoder/LayerDescriptors.h"
#include "mapsdk/packed/ParseColumnarByReflection.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/FixtureCatalog.h"
#include "tests/support/LoopbackDataService.h"
#include "tests/support/PackedTreeWriter.h"
#include "tests/support/RandomPackedTree.h"
#include "tests/support/TempDirectory.h"

namespace {

namespace decoder = ::quellan::decoder;
using tesk::quellan::datastore::AddCatalogSettings;
using tesk::quellan::datastore::BundleManager;
using tesk::quellan::datastore::CatalogHandle;
using tesk::quellan::datastore::CatalogLoadRequest;
using tesk::quellan::datastore::CatalogManager;
using tesk::quellan::datastore::DataStoreServerSettings;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::RequestedLayer;
using tesk::quellan::datastore::TileRequest;
using tesk::quellan::datastore::UlvoCatalog;
using Type = tesk::quellan::datastore::ServerLoadRequest::LayerDataType;

// Names the catalog both for the loopback service and for AddCatalogAndUpdatePreviousVersion; the
// two have to agree.
constexpr char kCatalog[] = "vkn:local:data::acct:roads";
constexpr char kGroup[] = "roads";
// The root tile at level 0. It is both the root of the bundle and the tile requested from it,
// which is why the published layer names end in "-0".
const tesk::geo::TileKey kTile(0, 0, 0);

/// Decoded layers: (layer name, generated message type).
const std::vector<std::pair<std::string, std::string>>& DecodedLayers() {
  static const std::vector<std::pair<std::string, std::string>> layers = {
      {"Node", "NodeLayer"},       {"Segment", "SegmentLayer"},   {"SegmentGeometry", "SegmentGeometryLayer"},
      {"Lane", "LaneLayer"},       {"Landmark", "LandmarkLayer"}, {"Place", "PlaceLayer"},
      {"JunctionView", "JunctionViewLayer"}, {"LinkIdMapping", "LinkIdMappingLayer"}};
  return layers;
}
constexpr int kEncoded = 6;
constexpr int kDynamic = 6;

// Fills the message with random content and retries with another seed while the packed form is
// empty, at most 100 times. The seeds of different layers do not overlap: seed 2 tries 200 to 299.
// If all attempts come out empty, so does the result, and Bare will not count that layer.
std::string Packed(google::protobuf::Message& message, std::uint64_t seed) {
  std::string bytes;
  for (std::uint64_t attempt = 0; bytes.empty() && attempt < 100; ++attempt) {
    message.Clear();
    tesk::test::RandomPackedTree(seed * 100 + attempt, {.max_depth = 3, .max_repeated = 8}).Fill(&message);
    bytes = tesk::test::PackedTreeWriter().Write(message);
  }
  return bytes;
}

/// The descriptors the fixture catalog publishes, to write the dynamic
/// payloads with.
std::shared_ptr<decoder::LayerDescriptors> AttributeDescriptors() {
  const std::string bytes = tesk::test::FixtureCatalog::AttributeDescriptorsRecord();
  auto descriptors = std::make_shared<decoder::LayerDescriptors>();
  descriptors->Init({bytes.begin(), bytes.end()});
  return descriptors;
}

/// A catalog manager over a temporary folder whose cache holds the group's
/// configuration, index and bundle, and a bundle manager over it.
struct WarmBundles {
  // Publishes the 20 layers to the service, then builds the two managers and fills the cache
  // through them. An early return leaves warm false, which Ready turns into a skipped benchmark,
  // so a partly built object is not measured.
  WarmBundles() {
    tesk::test::FixtureCatalog fixture(service);
    tesk::test::FixtureCatalog::Groups groups;
    std::map<std::uint32_t, std::string> payloads;
    // Runs on through the three loops and links a payload to its layer entry: 0 to 7 are decoded,
    // 8 to 13 encoded and 14 to 19 dynamic layers. It may advance only after the payload has been
    // stored under it.
    std::uint32_t index = 0;
    for (const auto& [name, type] : DecodedLayers()) {
      const auto* descriptor = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
          "com.varnok.platform.schema.quellan.v1.layers." + type);
      // The generated pool knows just the message types linked into the program, so a wrong or
      // unlinked name ends the set-up here.
      if (descriptor == nullptr) {
        return;
      }
      std::unique_ptr<google::protobuf::Message> message(
          google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
      payloads[index] = Packed(*message, index + 1);
      // The catalog entry carries the level suffix, as in "Node-0", while the request below uses
      // the plain name "Node".
      groups[kGroup].push_back({name + "-0", index++, descriptor->full_name()});
      request.layers.push_back({name, Type::Decoded});
      decoded_names.push_back(name);
    }
    for (int i = 0; i < kEncoded; ++i) {
      const std::string name = "Blob" + std::to_string(i);
      payloads[index] = std::string(2048, static_cast<char>('a' + i));
      // This type name must stay out of the catalog's descriptors: Bare takes a layer for encoded
      // when the lookup of its type finds nothing.
      groups[kGroup].push_back({name + "-0", index++, "ulvo.Blob"});
      request.layers.push_back({name, Type::Encoded});
    }
    // Held until the constructor ends, because the attribute descriptor and the messages made from
    // it depend on this object.
    const auto descriptors = AttributeDescriptors();
    const auto* attribute = descriptors->FindMessageTypeByName(tesk::test::FixtureCatalog::kAttributeMessage);
    if (attribute == nullptr) {
      return;
    }
    for (int i = 0; i < kDynamic; ++i) {
      const std::string name = "Attribute" + std::to_string(i);
      std::unique_ptr<google::protobuf::Message> message(
          descriptors->GetMessageFactory()->GetPrototype(attribute)->New());
      // The values run from 1 to 6 and leave out 0, the usual default of an int32, so each payload
      // carries a value that differs from it.
      message->GetReflection()->SetInt32(message.get(), attribute->FindFieldByName("value"), i + 1);
      payloads[index] = tesk::test::PackedTreeWriter().Write(*message);
      groups[kGroup].push_back({name + "-0", index++, tesk::test::FixtureCatalog::kAttributeMessage});
      request.layers.push_back({name, Type::Dynamic});
    }
    for (const RequestedLayer& layer : request.layers) {
      // Bare asks for the same names in the same order as LoadLayers, so both do the work of the
      // same 20 layers.
      names.push_back(layer.name);
    }
    request.tile_key = kTile;
    // This option permits a network request when the cache has no answer. A cache miss would
    // therefore not fail but slow the run down, which is what CheckOffline looks for.
    request.fetch_option = tesk::client::OnlineIfNotFound;
    fixture.PublishConfiguration(groups);
    fixture.PublishIndex(kGroup, {kTile.ToQuadKey64()});
    const std::vector<std::uint8_t> bundle = tesk::test::FixtureCatalog::RootBundle(payloads);
    // Bare reads this copy directly, while the bundle manager gets the same bytes through the
    // service and the cache.
    bundle_bytes = std::make_shared<const std::vector<std::uint8_t>>(bundle);
    fixture.PublishBundle(kGroup, kTile, bundle);

    const auto network = tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(2);
    DataStoreServerSettings settings;
    settings.network = network;
    settings.task_scheduler = std::make_shared<tesk::thread::ThreadPoolTaskScheduler>(2);
    // The lookup goes to the loopback service, using the same network handler as the rest of the
    // settings.
    settings.lookup_endpoint_provider = service.Settings(network).lookup_endpoint_provider;
    settings.cache_settings.disk_path_mutable = temp.Join("mutable");
    settings.cache_settings.disk_path_protected = temp.Join("protected");
    catalogs = std::make_unique<CatalogManager>(std::move(settings));
    if (catalogs->CreateCaches() != Error::kNone) {
      return;
    }
    handle = catalogs->AddCatalogAndUpdatePreviousVersion(kCatalog, AddCatalogSettings(), 7).GetResult();
    bundles = std::make_unique<BundleManager>(catalogs.get(), decoder_instance);
    // The order matters: WarmUp fetches the metadata and the bundle, then one full Load and one
    // Decoded must succeed. The chain stops at the first failure and leaves warm false.
    warm = WarmUp() && Load() == static_cast<int>(request.layers.size()) && Decoded();
    // Taken after all three steps, so that requests made by the first Load or Decoded belong to
    // the warm-up as well.
    requests_after_warm_up = service.Requests().size();
  }

  ~WarmBundles() {
    // The bundle manager holds a plain pointer to the catalog manager and so has to go before it.
    // The service and the temporary folder are members and outlast both.
    bundles.reset();
    catalogs.reset();
  }

  /// Caches the configuration, the index and the bundle partition.
  bool WarmUp() {
    auto catalog = std::dynamic_pointer_cast<UlvoCatalog>(catalogs->GetCatalog(handle));
    std::promise<bool> configuration;
    catalog->GetLayerGroupConfiguration(kGroup, tesk::client::OnlineIfNotFound, {},
                                        [&](UlvoCatalog::ConfigurationDataResponse response) {
                                          if (response.IsSuccessful()) {
                                            // Kept for Bare, which needs the configuration and
                                            // descriptors without asking the catalog. They are
                                            // stored before the promise is set, so whoever waits
                                            // on the future sees them.
                                            group_configuration = response.GetResult().layer_group_configuration;
                                            layer_descriptors = response.GetResult().layer_descriptors;
                                          }
                                          configuration.set_value(response.IsSuccessful());
                                        });
    std::promise<bool> indexes;
    catalog->GetIndexes({kGroup}, tesk::client::OnlineIfNotFound, {},
                        [&](UlvoCatalog::IndexesResponse response) { indexes.set_value(response.IsSuccessful()); });
    std::promise<bool> partition;
    catalog->GetData(kGroup, kTile.ToTileId(), std::nullopt, tesk::client::OnlineIfNotFound, std::nullopt, {},
                     [&](tesk::dataservice::read::DataResponse response) {
                       partition.set_value(response.IsSuccessful());
                     });
    return configuration.get_future().get() && indexes.get_future().get() && partition.get_future().get();
  }

  /// One LoadLayers of the tile; the number of layers answered successfully.
  int Load() {
    // The callback holds its own reference to the counter, and the counter is atomic because
    // answers may arrive on several threads.
    auto answered = std::make_shared<std::atomic<int>>(0);
    std::promise<void> done;
    bundles->LoadLayers(
        handle, request, {},
        [answered](BundleManager::LayerResponse response) {
          if (response.IsSuccessful()) {
            ++*answered;
          }
        },
        {}, [&done](BundleManager::LoadDoneResponse) { done.set_value(); }, [](std::vector<std::string>) {});
    // Turns the asynchronous call into a blocking one. The promise lives on this stack frame and
    // is captured by reference, so the function must not return before the done callback has set
    // it.
    done.get_future().wait();
    return answered->load();
  }

  /// One GetDecodedTile of the decoded layers; true when it holds a tile.
  bool Decoded() {
    std::promise<bool> answer;
    bundles->GetDecodedTile(handle, TileRequest{kTile, kGroup, decoded_names, tesk::client::OnlineIfNotFound}, {},
                            [&answer](BundleManager::DecodedTileResponse response) {
                              // One tile was requested, so a successful answer with no tile or
                              // with several counts as a failure.
                              answer.set_value(response.IsSuccessful() && response.GetResult().size() == 1);
                            });
    return answer.get_future().get();
  }

  /// The bare work: extraction of the tile's layers and each payload's
  /// decode in its form; the number of layers handled.
  int Bare() {
    // Creates a new Bundle on each call, over bytes already in memory. It needs the
    // group_configuration from WarmUp and therefore a successful warm-up.
    decoder::Bundle bundle(kTile, bundle_bytes, group_configuration, std::nullopt);
    int handled = 0;
    bundle.ExtractTile(
        kTile, names,
        [&](const std::string& name,
            std::shared_ptr<const decoder::configuration::LayerConfiguration> configuration,
            const std::uint8_t* data, std::int32_t size) {
          // A layer left out here is not counted, so the total falls below the expected 20 and the
          // benchmark reports an error.
          if (!configuration || size <= 0) {
            return;
          }
          // The form of a layer is found by trial: first the generated decoder by layer name, then
          // the catalog's descriptors by message type. What neither knows is handled as encoded.
          if (auto variant = decoder_instance->DecodeLayer(name, data, size, nullptr)) {
            benchmark::DoNotOptimize(variant);
            ++handled;
            return;
          }
          const auto* descriptor =
              layer_descriptors->FindMessageTypeByName(configuration->fully_qualified_message_name());
          if (descriptor == nullptr) {
            benchmark::DoNotOptimize(data);  // encoded: the address is the answer
            ++handled;
            return;
          }
          std::shared_ptr<google::protobuf::Message> message(
              layer_descriptors->GetMessageFactory()->GetPrototype(descriptor)->New());
          // Counted only when the parse succeeds, so a damaged dynamic payload shows up as a
          // missing layer.
          if (mervane::ParseColumnarByReflection(message.get(), reinterpret_cast<const char*>(data), size,
                                                 message->GetReflection()->GetMessageFactory())) {
            ++handled;
          }
        });
    return handled;
  }

  // The folder and the service are declared first and so destroyed last, after the members that
  // use them.
  tesk::test::TempDirectory temp;
  tesk::test::LoopbackDataService service{kCatalog};
  std::shared_ptr<decoder::DefaultSchemaDecoder> decoder_instance = std::make_shared<decoder::DefaultSchemaDecoder>();
  std::unique_ptr<CatalogManager> catalogs;
  std::unique_ptr<BundleManager> bundles;
  CatalogHandle handle = 0;
  CatalogLoadRequest request;
  std::vector<std::string> names;
  std::vector<std::string> decoded_names;
  std::shared_ptr<const std::vector<std::uint8_t>> bundle_bytes;
  std::shared_ptr<const decoder::LayerGroupConfiguration> group_configuration;
  std::shared_ptr<decoder::LayerDescriptors> layer_descriptors;
  // The baseline for CheckOffline: the number of requests the service had seen when the warm-up
  // ended.
  std::size_t requests_after_warm_up = 0;
  bool warm = false;
};

// Built on first use and kept until the program ends. The first call comes from Ready, ahead of
// the timed loop, so the warm-up is not measured.
WarmBundles& Warm() {
  static WarmBundles warm;
  return warm;
}

// Has to come before any other use of Warm() in a benchmark, because after a failed warm-up the
// managers may not exist. The caller must return on false.
bool Ready(benchmark::State& state) {
  if (!Warm().warm) {
    state.SkipWithError("warm-up failed");
    return false;
  }
  return true;
}

// Compares totals since the warm-up, not per benchmark: once a request has reached the service,
// the checks of later benchmarks fail as well.
void CheckOffline(benchmark::State& state) {
  if (Warm().service.Requests().size() != Warm().requests_after_warm_up) {
    state.SkipWithError("the warm cache missed: requests reached the service");
  }
}

void BM_LoadLayersWarm(benchmark::State& state) {
  if (!Ready(state)) {
    return;
  }
  const int expected = static_cast<int>(Warm().request.layers.size());
  for (auto _ : state) {
    if (Warm().Load() != expected) {
      state.SkipWithError("a layer failed");
      break;
    }
  }
  CheckOffline(state);
  state.counters["layers"] = expected;
}
// The loading may run on pool threads while this one waits, so wall time is used; the CPU time of
// the waiting thread would leave that work out.
BENCHMARK(BM_LoadLayersWarm)->UseRealTime();

void BM_BareExtractAndDecode(benchmark::State& state) {
  if (!Ready(state)) {
    return;
  }
  const int expected = static_cast<int>(Warm().names.size());
  for (auto _ : state) {
    if (Warm().Bare() != expected) {
      state.SkipWithError("a layer failed");
      break;
    }
  }
  // Reports the same layer count as the LoadLayers benchmark, so the two times can be compared per
  // layer as well as per tile.
  state.counters["layers"] = expected;
}
BENCHMARK(BM_BareExtractAndDecode);

void BM_DecodedTileOne(benchmark::State& state) {
  if (!Ready(state)) {
    return;
  }
  for (auto _ : state) {
    if (!Warm().Decoded()) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  CheckOffline(state);
}
BENCHMARK(BM_DecodedTileOne)->UseRealTime();

// The same eight requests one after the other, each decoding on its own.
void BM_DecodedTileEightInSequence(benchmark::State& state) {
  if (!Ready(state)) {
    return;
  }
  for (auto _ : state) {
    // One iteration is eight calls, the same amount of requests as one round of EightCallers, so
    // the two times compare directly.
    for (int i = 0; i < 8; ++i) {
      if (!Warm().Decoded()) {
        state.SkipWithError("decode failed");
        // A break would leave just the inner loop, so the function returns instead.
        return;
      }
    }
  }
  CheckOffline(state);
}
BENCHMARK(BM_DecodedTileEightInSequence)->UseRealTime();

/// Eight threads that each make one GetDecodedTile call per round; made
/// once, as starting threads costs more than the calls (under sanitizers
/// by far).
class EightCallers {
 public:
  EightCallers() {
    for (int i = 0; i < 8; ++i) {
      threads_.emplace_back([this] {
        for (;;) {
          // Each thread parks here between rounds. Passing the barrier means either a new round or
          // the end, and stop_ tells which.
          start_.arrive_and_wait();
          if (stop_.load()) {
            return;
          }
          if (!Warm().Decoded()) {
            ++failures_;
          }
          end_.arrive_and_wait();
        }
      });
    }
  }

  ~EightCallers() {
    // Must be set before the barrier is released. Otherwise the threads would start another round
    // and wait at end_, where nobody joins them, and join would hang.
    stop_.store(true);
    start_.arrive_and_wait();
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }

  /// One round: all eight calls answered; false when one failed.
  bool Round() {
    // The caller is the ninth party at both barriers: its arrival at the first starts the calls,
    // and the second lets it go on when all eight are answered.
    start_.arrive_and_wait();
    end_.arrive_and_wait();
    // The count is not reset between rounds, so after one failure each later round returns false
    // too. All increments happen before end_ opens, so the value read is complete.
    return failures_.load() == 0;
  }

 private:
  // Eight threads plus the caller; a change to the thread count must change both barriers, or the
  // rounds will block or open too early.
  std::barrier<> start_{9};
  std::barrier<> end_{9};
  std::atomic<bool> stop_{false};
  std::atomic<int> failures_{0};
  std::vector<std::thread> threads_;
};

void BM_DecodedTileEightConcurrent(benchmark::State& state) {
  if (!Ready(state)) {
    return;
  }
  // Created before the loop so that starting the threads is not timed, and after Ready, because
  // the threads use Warm().
  EightCallers callers;
  for (auto _ : state) {
    if (!callers.Round()) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  CheckOffline(state);
}
BENCHMARK(BM_DecodedTileEightConcurrent)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
