// Decode speed of two large road-network layers, a segment geometry layer and
// a segment attribute layer of about 1 MB packed each, through their generated
// ParseColumnar, beside protobuf's own parse of the same layer in wire form.
// Both fill the layer on a fresh arena, as a tile decode does. The ratio of
// the two times is the figure to quote; bytes_per_second is of each form's
// own input.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <cstdint>
#include <random>
#include <string>

#include "com/varnok/platform/schema/quellan/v1/layers/SegmentAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentGeometryLayer.pb.h"
#include "mapsdk/packed/MervaneMessage.h"
#include "tests/support/PackedTreeWriter.h"

namespace {
namespace layers = com::varnok::platform::schema::quellan::v1::layers;
using google::protobuf::Arena;

template <typename Layer>
struct Forms {
  std::string packed;
  std::string wire;

  explicit Forms(const Layer& layer)
      : packed(tesk::test::PackedTreeWriter().Write(layer)), wire(layer.SerializeAsString()) {}
};

// Segments of one or two parts, each a line of 6 to 24 points that wanders
// from a random start, with a few metre offsets.
const Forms<layers::SegmentGeometryLayer>& Geometry() {
  static const Forms<layers::SegmentGeometryLayer> forms = [] {
    std::mt19937 random(3);
    layers::SegmentGeometryLayer layer;
    for (int s = 0; s < 5000; ++s) {
      auto* segment = layer.add_segments();
      const int parts = 1 + static_cast<int>(random() % 2);
      for (int p = 0; p < parts; ++p) {
        auto* part = segment->add_parts();
        part->set_number(static_cast<uint32_t>(p));
        part->set_is_last_part(p + 1 == parts);
        uint32_t x = static_cast<uint32_t>(random() % 4000000), y = static_cast<uint32_t>(random() % 4000000);
        const int points = 6 + static_cast<int>(random() % 19);
        for (int i = 0; i < points; ++i) {
          x += static_cast<uint32_t>(random() % 400) - 200;
          y += static_cast<uint32_t>(random() % 400) - 200;
          part->mutable_geometry()->add_xy_coords(x);
          part->mutable_geometry()->add_xy_coords(y);
        }
        for (uint32_t offset = 0; offset < 3; ++offset) part->add_meter_offsets(offset * 40 + random() % 40);
      }
    }
    return Forms<layers::SegmentGeometryLayer>(layer);
  }();
  return forms;
}

// Segments of one to three attribute sets with the values a road network
// repeats: a few classes, limits and bit sets, now and then a timed access.
const Forms<layers::SegmentAttributeLayer>& Attributes() {
  static const Forms<layers::SegmentAttributeLayer> forms = [] {
    std::mt19937 random(5);
    layers::SegmentAttributeLayer layer;
    for (int s = 0; s < 46000; ++s) {
      auto* segment = layer.add_segments();
      const int sets = 1 + static_cast<int>(random() % 3);
      uint32_t offset = 0;
      for (int a = 0; a < sets; ++a) {
        auto* set = segment->add_attributes();
        set->set_start_offset(offset);
        offset += 10 + static_cast<uint32_t>(random() % 500);
        set->set_travel_direction(static_cast<layers::common::RelativeDirection>(1 + random() % 3));
        set->set_access(static_cast<uint32_t>(random() % 4 == 0 ? 0x3F : 0xFF));
        set->set_functional_class(static_cast<layers::common::FunctionalClass>(1 + random() % 5));
        set->set_road_usage(static_cast<uint32_t>(random() % 8));
        set->set_speed_category(static_cast<layers::common::SpeedCategory>(1 + random() % 8));
        set->set_forward_speed_limit(30 + 10 * static_cast<uint32_t>(random() % 10));
        set->set_backward_speed_limit(set->forward_speed_limit());
        set->set_forward_free_flow_speed(20 + static_cast<uint32_t>(random() % 100));
        set->set_backward_free_flow_speed(20 + static_cast<uint32_t>(random() % 100));
        set->set_administrative_routing_context_id(static_cast<uint32_t>(random() % 4));
        set->set_urban(random() % 2 == 0);
        set->set_forward_through_lane_count(1 + static_cast<uint32_t>(random() % 3));
        set->set_backward_through_lane_count(1 + static_cast<uint32_t>(random() % 3));
        set->add_route_levels(static_cast<layers::common::RouteLevel>(1 + random() % 6));
        if (random() % 8 == 0) {
          auto* access = set->add_access_restrictions();
          access->set_applies_to(4);
          access->add_applies_during("(h22){h8}");
        }
      }
    }
    return Forms<layers::SegmentAttributeLayer>(layer);
  }();
  return forms;
}

template <typename Layer, typename Parse>
void Run(benchmark::State& state, const std::string& bytes, Parse parse) {
  for (auto _ : state) {
    Arena arena;
    Layer* layer = Arena::CreateMessage<Layer>(&arena);
    if (!parse(layer, bytes)) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(layer);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.counters["input_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

bool Packed(google::protobuf::Message* layer, const std::string& bytes) {
  return dynamic_cast<mervane::MervaneMessage*>(layer)->ParseColumnar(bytes.data(), static_cast<int>(bytes.size()));
}
bool Wire(google::protobuf::Message* layer, const std::string& bytes) { return layer->ParseFromString(bytes); }

void BM_SegmentGeometryParseColumnar(benchmark::State& state) {
  Run<layers::SegmentGeometryLayer>(state, Geometry().packed, Packed);
}
void BM_SegmentGeometryParseFromString(benchmark::State& state) {
  Run<layers::SegmentGeometryLayer>(state, Geometry().wire, Wire);
}
void BM_SegmentAttributeParseColumnar(benchmark::State& state) {
  Run<layers::SegmentAttributeLayer>(state, Attributes().packed, Packed);
}
void BM_SegmentAttributeParseFromString(benchmark::State& state) {
  Run<layers::SegmentAttributeLayer>(state, Attributes().wire, Wire);
}

BENCHMARK(BM_SegmentGeometryParseColumnar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentGeometryParseFromString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentAttributeParseColumnar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentAttributeParseFromString)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
