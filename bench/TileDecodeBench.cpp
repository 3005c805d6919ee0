// The cost of the schema decoder's dispatch and of the tile merge around a
// layer decode. Per payload: DefaultSchemaDecoder::Decode into a fresh tile
// plus the merge of that tile into a target, as the bundle manager does it,
// beside a bare ParseColumnar of the same payload on a fresh arena. Compare
// the two bytes_per_second figures of a payload for the ratio.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/layers/NodeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentLayer.pb.h"
#include "mapsdk/decoder/DefaultSchemaDecoder.h"
#include "mapsdk/decoder/QuellanTile.h"
#include "tests/support/PackedTreeWriter.h"
#include "tests/support/RandomPackedTree.h"

namespace {

namespace layers = com::varnok::platform::schema::quellan::v1::layers;
using quellan::decoder::DefaultSchemaDecoder;
using quellan::decoder::QuellanTile;

// A random layer of at least `min_bytes` packed bytes: repeated fields grow
// until the payload is large enough.
template <class T>
const std::string& Payload(std::size_t min_bytes) {
  static const std::string bytes = [min_bytes] {
    std::string packed;
    for (int max_repeated = 1; packed.size() < min_bytes && max_repeated < 4096; ++max_repeated) {
      T layer;
      tesk::test::RandomPackedTree(7, {.max_depth = 3, .max_repeated = max_repeated}).Fill(&layer);
      packed = tesk::test::PackedTreeWriter().Write(layer);
    }
    return packed;
  }();
  return bytes;
}

DefaultSchemaDecoder& Decoder() {
  static DefaultSchemaDecoder decoder;
  return decoder;
}

template <class T>
void DecodeAndMerge(benchmark::State& state, const char* name, std::size_t min_bytes) {
  const std::string& bytes = Payload<T>(min_bytes);
  const auto configuration = std::make_shared<quellan::decoder::configuration::LayerConfiguration>();
  for (auto _ : state) {
    QuellanTile target;
    QuellanTile fresh;
    const bool decoded =
        Decoder().Decode(name, bytes.data(), static_cast<int>(bytes.size()), configuration, fresh);
    target.MergeMissingLayers(fresh);
    benchmark::DoNotOptimize(decoded);
    benchmark::DoNotOptimize(target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["payload_bytes"] = static_cast<double>(bytes.size());
}

template <class T>
void BareParse(benchmark::State& state, std::size_t min_bytes) {
  const std::string& bytes = Payload<T>(min_bytes);
  for (auto _ : state) {
    auto arena = std::make_shared<google::protobuf::Arena>();
    T* layer = google::protobuf::Arena::CreateMessage<T>(arena.get());
    const bool parsed = layer->ParseColumnar(bytes.data(), static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(parsed);
    benchmark::DoNotOptimize(layer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["payload_bytes"] = static_cast<double>(bytes.size());
}

void BM_DecodeAndMerge_Node(benchmark::State& state) { DecodeAndMerge<layers::NodeLayer>(state, "Node", 1 << 10); }
void BM_BareParse_Node(benchmark::State& state) { BareParse<layers::NodeLayer>(state, 1 << 10); }
void BM_DecodeAndMerge_Segment(benchmark::State& state) {
  DecodeAndMerge<layers::SegmentLayer>(state, "Segment", 32 << 10);
}
void BM_BareParse_Segment(benchmark::State& state) { BareParse<layers::SegmentLayer>(state, 32 << 10); }
void BM_DecodeAndMerge_SegmentGeometry(benchmark::State& state) {
  DecodeAndMerge<layers::SegmentGeometryLayer>(state, "SegmentGeometry", 1 << 20);
}
void BM_BareParse_SegmentGeometry(benchmark::State& state) {
  BareParse<layers::SegmentGeometryLayer>(state, 1 << 20);
}

BENCHMARK(BM_DecodeAndMerge_Node);
BENCHMARK(BM_BareParse_Node);
BENCHMARK(BM_DecodeAndMerge_Segment);
BENCHMARK(BM_BareParse_Segment);
BENCHMARK(BM_DecodeAndMerge_SegmentGeometry);
BENCHMARK(BM_BareParse_SegmentGeometry);

}  // namespace

BENCHMARK_MAIN();
