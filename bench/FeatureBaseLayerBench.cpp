// Decode speed of a feature base layer of about 1 MB of packed polygons (rings
// delta-coded in x and y chains) through its generated ParseColumnar, beside
// protobuf's own parse of the same layer in wire format. Compare the two
// features_per_second figures for the ratio. Each decode fills a layer on a
// fresh arena over one block kept between runs, as a tile decode does.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/ScratchArena.h"
#include "com/varnok/platform/schema/quellan/v1/layers/FeatureBaseLayer.pb.h"
#include "tests/support/PackedTreeWriter.h"

namespace {
using com::varnok::platform::schema::quellan::v1::layers::FeatureBaseLayer;
using google::protobuf::Arena;

struct Layer {
  std::string packed;
  std::string wire;
  int64_t features = 0;
  std::vector<char> arena_block = std::vector<char>(std::size_t{128} << 20);

  static Layer& Get() {
    static Layer layer;
    return layer;
  }

 private:
  Layer() {
    FeatureBaseLayer layer;
    std::mt19937 random(19);
    // Grow until the packed form passes 1 MB.
    while (packed.size() < (std::size_t{1} << 20)) {
      for (int f = 0; f < 1000; ++f) {
        auto* polygon = layer.add_features()->mutable_polygon();
        const int rings = 1 + static_cast<int>(random() % 2);
        for (int r = 0; r < rings; ++r) {
          auto* ring = polygon->add_rings();
          uint32_t x = static_cast<uint32_t>(random() % 100000) + 1000;
          uint32_t y = static_cast<uint32_t>(random() % 100000) + 1000;
          for (int p = 0; p < 12; ++p) {
            x += static_cast<uint32_t>(random() % 200) - 100;
            y += static_cast<uint32_t>(random() % 200) - 100;
            ring->add_xy_coords(x);
            ring->add_xy_coords(y);
          }
        }
      }
      packed = tesk::test::PackedTreeWriter().Write(layer);
    }
    wire = layer.SerializeAsString();
    features = layer.features_size();
  }
};

template <typename Decode>
void Run(benchmark::State& state, const std::string& bytes, Decode decode) {
  for (auto _ : state) {
    tesk::bench::ScratchArena arena(Layer::Get().arena_block);
    if (!decode(Arena::CreateMessage<FeatureBaseLayer>(arena.get()), bytes)) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.counters["features_per_second"] =
      benchmark::Counter(static_cast<double>(Layer::Get().features), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FeatureBaseLayerParseColumnar(benchmark::State& state) {
  Run(state, Layer::Get().packed, [](FeatureBaseLayer* layer, const std::string& bytes) {
    return layer->ParseColumnar(bytes.data(), static_cast<int>(bytes.size()));
  });
}

void BM_FeatureBaseLayerParseFromString(benchmark::State& state) {
  Run(state, Layer::Get().wire,
      [](FeatureBaseLayer* layer, const std::string& bytes) { return layer->ParseFromString(bytes); });
}

BENCHMARK(BM_FeatureBaseLayerParseColumnar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeatureBaseLayerParseFromString)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
