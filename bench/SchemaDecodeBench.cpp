// Decode speed of one message tree through the generated column decoders,
// through the reflection decoder, and, as the baseline, through protobuf's own
// parse of the same tree in wire format. Each decode fills a message on a
// fresh arena, as a tile decode does; the arena starts in one block kept
// between runs, so that the kernel's page faults stay out of the figures.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>
#include <google/protobuf/dynamic_message.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/ScratchArena.h"
#include "mapsdk/packed/ParseColumnarByReflection.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/MultiLineString.pb.h"
#include "tesk/packedtest/Tree.pb.h"
#include "tests/support/BenchmarkTrees.h"
#include "tests/support/PackedTreeWriter.h"

namespace {
using google::protobuf::Arena;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using tesk::packedtest::Root;

// Scalar values and messages in the tree: what "per value" counts.
int64_t CountValues(const Message& message) {
  const google::protobuf::Reflection& reflection = *message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection.ListFields(message, &fields);
  int64_t count = 0;
  for (const FieldDescriptor* field : fields) {
    const int size = field->is_repeated() ? reflection.FieldSize(message, field) : 1;
    count += size;
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
      continue;
    }
    for (int i = 0; i < size; ++i) {
      count += CountValues(field->is_repeated() ? reflection.GetRepeatedMessage(message, field, i)
                                                : reflection.GetMessage(message, field));
    }
  }
  return count;
}

// A layer-like tree: many features with coordinates, names from a small set
// and a few attributes.
struct Fixture {
  Root tree;
  std::string packed;
  std::string wire;
  int64_t values = 0;
  std::vector<char> arena_block = std::vector<char>(std::size_t{64} << 20);

  static Fixture& Get() {
    static Fixture fixture;
    return fixture;
  }

 private:
  Fixture() {
    tree = tesk::test::MakeBenchmarkFeatureTree();
    packed = tesk::test::PackedTreeWriter().Write(tree);
    wire = tree.SerializeAsString();
    values = CountValues(tree);
  }
};

// A geometry-heavy tree of the common types: 10^5 polylines of 8 points
// each, their coordinates delta-coded in x and y chains.
struct GeometryFixture {
  using MultiLineString = com::varnok::platform::schema::quellan::v1::layers::common::MultiLineString;
  MultiLineString tree;
  std::string packed;
  std::string wire;
  int64_t values = 0;

  static GeometryFixture& Get() {
    static GeometryFixture fixture;
    return fixture;
  }

 private:
  GeometryFixture() {
    tree = tesk::test::MakeBenchmarkGeometryTree();
    packed = tesk::test::PackedTreeWriter().Write(tree);
    wire = tree.SerializeAsString();
    values = CountValues(tree);
  }
};

// Runs `decode(arena, data, size)` over `bytes` on a fresh arena each time.
template <typename Decode>
void Run(benchmark::State& state, const std::string& bytes, Decode decode, int64_t values = Fixture::Get().values) {
  for (auto _ : state) {
    tesk::bench::ScratchArena arena(Fixture::Get().arena_block);
    if (!decode(arena.get(), bytes.data(), static_cast<int>(bytes.size()))) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * values);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.counters["ns_per_value"] = benchmark::Counter(
      static_cast<double>(values), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_GeneratedParseColumnar(benchmark::State& state) {
  Run(state, Fixture::Get().packed, [](Arena* arena, const char* data, int size) {
    return Arena::CreateMessage<Root>(arena)->ParseColumnar(data, size);
  });
}

void BM_ReflectionParseColumnar(benchmark::State& state) {
  google::protobuf::DynamicMessageFactory factory;
  const Message* prototype = factory.GetPrototype(Root::descriptor());
  Run(state, Fixture::Get().packed, [&](Arena* arena, const char* data, int size) {
    return mervane::ParseColumnarByReflection(prototype->New(arena), data, size, &factory);
  });
}

void BM_ProtobufParseFromArray(benchmark::State& state) {
  Run(state, Fixture::Get().wire, [](Arena* arena, const char* data, int size) {
    return Arena::CreateMessage<Root>(arena)->ParseFromArray(data, size);
  });
}

void BM_GeometryParseColumnar(benchmark::State& state) {
  const GeometryFixture& geometry = GeometryFixture::Get();
  Run(
      state, geometry.packed,
      [](Arena* arena, const char* data, int size) {
        return Arena::CreateMessage<GeometryFixture::MultiLineString>(arena)->ParseColumnar(data, size);
      },
      geometry.values);
}

void BM_GeometryParseFromArray(benchmark::State& state) {
  const GeometryFixture& geometry = GeometryFixture::Get();
  Run(
      state, geometry.wire,
      [](Arena* arena, const char* data, int size) {
        return Arena::CreateMessage<GeometryFixture::MultiLineString>(arena)->ParseFromArray(data, size);
      },
      geometry.values);
}

BENCHMARK(BM_GeneratedParseColumnar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReflectionParseColumnar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProtobufParseFromArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeometryParseColumnar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeometryParseFromArray)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
