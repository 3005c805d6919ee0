// Bundle::ExtractTile over a synthetic bundle (256 ranges, 60 layers, 5 of
// them requested) against protobuf's own parse of the same layer sets. The
// reader walks each layer set only up to the highest requested layer and
// copies nothing; the baseline builds a whole LayerSet message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/Bundle.pb.h"
#include "mapsdk/bundles/Bundle.h"
#include "tests/support/BundleBuilder.h"

namespace {

using quellan::decoder::Bundle;
using quellan::decoder::LayerGroupConfiguration;
using tesk::test::BundleBuilder;
namespace configuration = quellan::decoder::configuration;

// Must equal 4 to the power of kDepth (4 * 4 * 4 * 4 = 256), so that the ranges cover each tile at
// that depth once.
constexpr std::uint32_t kRanges = 256;
constexpr std::uint32_t kLayers = 60;
constexpr std::int32_t kRootLevel = 8;
constexpr std::int32_t kDepth = 4;  // 256 tiles four levels below the root
const tesk::geo::TileKey kRoot(37, 81, kRootLevel);

struct Fixture {
  std::shared_ptr<const LayerGroupConfiguration> group;
  std::shared_ptr<const Bundle::Bytes> bytes;
  std::vector<std::string> layer_sets;
  std::vector<tesk::geo::TileKey> tiles;
  // The names must match those Data builds. L58 is the last but one of the layers L00 to L59, so
  // the reader has to walk nearly the whole layer set.
  std::vector<std::string> requested = {"L03", "L17", "L29", "L44", "L58"};
  std::size_t layer_set_bytes = 0;
};

// Built once, on the first call, and then shared by both benchmarks, so they work on identical
// layer sets and neither times the construction.
const Fixture& Data() {
  static const Fixture fixture = [] {
    Fixture f;
    auto message = std::make_shared<configuration::Configuration>();
    auto& layers = *(*message->mutable_layer_groups())["g"].mutable_layers_extended();
    for (std::uint32_t i = 0; i < kLayers; ++i) {
      const std::string name = (i < 10 ? "L0" : "L") + std::to_string(i);
      // The key joins the zero-padded name and the tile level, 8 + 4 = 12, so layer 7 becomes
      // "L07-12". Its bitset index is the same i under which the payload is stored below.
      layers[name + "-" + std::to_string(kRootLevel + kDepth)].set_layer_bitset_index(i);
    }
    f.group = LayerGroupConfiguration::Create("g", message);

    BundleBuilder builder;
    for (std::uint32_t r = 0; r < kRanges; ++r) {
      std::map<std::uint32_t, std::string> payloads;
      for (std::uint32_t i = 0; i < kLayers; ++i) {
        // Sizes vary from 64 to 511 bytes by range and layer. For r = 1 and i = 2 the sum is 31 +
        // 34 = 65, giving 129 bytes of 'c'.
        payloads[i] = std::string(64 + (r * 31 + i * 17) % 448, static_cast<char>('a' + i % 26));
      }
      f.layer_sets.push_back(BundleBuilder::LayerSet(payloads));
      f.layer_set_bytes += f.layer_sets.back().size();
      // The number is a quadkey relative to the root: a leading 1 bit marks the depth, followed by
      // two bits per level. With depth 4 the values run from 256 to 511.
      builder.AddRange((1U << (2 * kDepth)) + r, f.layer_sets.back());
    }
    f.bytes = std::make_shared<const Bundle::Bytes>(builder.Build());
    for (std::uint32_t r = 0; r < kRanges; ++r) {
      // Uses the same relative key as AddRange, so tiles[r] leads to layer_sets[r].
      f.tiles.push_back(kRoot.AddedSubQuadKey64((1U << (2 * kDepth)) + r));
    }
    return f;
  }();
  return fixture;
}

void BM_ExtractTile(benchmark::State& state) {
  const Fixture& f = Data();
  const Bundle bundle(kRoot, f.bytes, f.group);
  std::size_t payload_bytes = 0;
  const Bundle::LayerCallback callback = [&payload_bytes](const std::string&,
                                                          std::shared_ptr<const configuration::LayerConfiguration>,
                                                          const std::uint8_t*, std::int32_t size) {
    // Summing the sizes gives the callback a result that is used after the loop, so its work
    // cannot be dropped.
    payload_bytes += static_cast<std::size_t>(size);
  };
  for (auto _ : state) {
    for (const auto& tile : f.tiles) {
      benchmark::DoNotOptimize(bundle.ExtractTile(tile, f.requested, callback));
    }
  }
  benchmark::DoNotOptimize(payload_bytes);
  // One iteration covers all 256 tiles; kIsRate divides the total by the elapsed time.
  state.counters["tiles/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRanges,
                                                 benchmark::Counter::kIsRate);
  // Counts the full size of the layer sets, including what the reader skips, so the byte rate
  // stands on the same basis as the protobuf benchmark.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.layer_set_bytes));
}
BENCHMARK(BM_ExtractTile);

void BM_ProtobufParseLayerSet(benchmark::State& state) {
  const Fixture& f = Data();
  // One message serves all parses. ParseFromArray clears it first, and memory it already holds can
  // be used again.
  com::varnok::platform::schema::quellan::v1::LayerSet set;
  for (auto _ : state) {
    for (const auto& bytes : f.layer_sets) {
      benchmark::DoNotOptimize(set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    }
  }
  state.counters["tiles/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRanges,
                                                 benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.layer_set_bytes));
}
BENCHMARK(BM_ProtobufParseLayerSet);

}  // namespace

BENCHMARK_MAIN();
