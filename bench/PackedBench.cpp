// Decode speed of the packed-column value readers and of a nested-level walk,
// each beside protobuf's own parse of the same values as packed repeated
// fields (strings as a repeated string).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mapsdk/packed/AggregatedMessageReader.h"
#include "packed_bench.pb.h"
#include "tests/support/PackedColumns.h"

namespace {
using google::protobuf::FieldDescriptor;
using mervane::internal::AggregatedMessageReader;
using mervane::internal::ValueReader;
using tesk::bench::BenchColumns;
using namespace tesk::test::packed;

// Scalars per column. It must stay even: the coordinate loops step by two and touch index i + 1,
// and the point column takes half of it, 500,000 points.
constexpr int kValues = 1000000;

// Each value serves twice: as the field number written into the packed level and sought by
// AdvanceToField, and as the index into the Fixture arrays. Numbering therefore starts at 1, and a
// change here has to match the field numbers of BenchColumns.
enum Column { kNative = 1, kRice, kFixed, kDelta, kRuns, kDictionary, kStrings, kPoints };

// Packed bytes of each column and the protobuf message with the same values.
struct Fixture {
  // Indexed by Column directly, so slot 0 stays an empty string.
  std::string packed[kPoints + 1];
  std::string protobuf[kPoints + 1];

  // Builds the data on the first call and shares it afterwards. The benchmarks call it before
  // their timed loop, which keeps the costly construction out of the figures.
  static const Fixture& Get() {
    static const Fixture fixture;
    return fixture;
  }

 private:
  // The fixed seed gives the same values on every run. All columns draw from one generator in
  // sequence, so adding or moving a draw changes the data of every column drawn after it.
  Fixture() {
    std::mt19937 random(42);
    std::vector<int64_t> small(kValues);
    for (auto& value : small) {
      // Values run from 0 to 4095, so each fits in 12 bits. The native, rice and fixed-width
      // columns all encode this one list.
      value = static_cast<int64_t>(random() % 4096);
    }
    std::vector<int64_t> coordinates(kValues);
    int64_t x = 500000, y = -300000;
    for (int i = 0; i < kValues; i += 2) {
      // A step lies between -100 and 100; the cast comes before the subtraction so that a draw of
      // 0 gives -100 and not a huge unsigned number. After 500,000 steps an axis has moved by 50
      // million at most, so the later casts to int32_t lose nothing.
      x += static_cast<int64_t>(random() % 201) - 100;
      y += static_cast<int64_t>(random() % 201) - 100;
      coordinates[static_cast<std::size_t>(i)] = x;
      coordinates[static_cast<std::size_t>(i) + 1] = y;
    }
    std::vector<uint64_t> runs;
    std::vector<int64_t> distinct;
    std::vector<int64_t> expanded;
    while (static_cast<int>(expanded.size()) < kValues) {
      // A run is stored as its length less one, so 0 to 15 stands for 1 to 16 copies. The minimum
      // makes the last run end exactly at kValues: with 999,995 values done, a draw of 9 becomes 4
      // and adds the last 5 copies.
      const auto run = std::min<uint64_t>(random() % 16, static_cast<uint64_t>(kValues - static_cast<int>(expanded.size()) - 1));
      runs.push_back(run);
      distinct.push_back(static_cast<int64_t>(random() % 100000));
      expanded.insert(expanded.end(), run + 1, distinct.back());
    }
    std::vector<int64_t> entries(16);
    for (auto& entry : entries) {
      // The generator yields 32-bit numbers, so the entries span the whole uint32 range and
      // survive the cast to uint32_t in the protobuf form.
      entry = static_cast<int64_t>(random());
    }
    std::vector<uint64_t> indexes(kValues);
    for (auto& index : indexes) {
      index = random() % entries.size();
    }
    std::vector<std::string> names(kValues);
    for (auto& name : names) {
      name = "street " + std::to_string(random() % 2000);
    }

    // Puts the value count ahead of the column's body and wraps both as a level with a single
    // field. The point column can't use it, as its count is the number of points.
    const auto top = [](Column column, const std::string& body) { return Level({{column, MappingCount(kValues) + body}}); };
    packed[kNative] = top(kNative, RunLength({}, NativeInts(FieldDescriptor::TYPE_UINT32, small)));
    packed[kRice] = top(kRice, RunLength({}, RiceStream(11, small, false)));
    packed[kFixed] = top(kFixed, RunLength({}, FixedStream(12, small)));
    DeltaColumn delta;
    // Coordinates alternate x, y, so a stride of 2 sets each value against the previous one of its
    // own axis. The differences stay within 100, where neighbouring values start out 800,000
    // apart.
    delta.stride = 2;
    delta.k_first = 20;
    delta.k_delta = 6;
    delta.is_signed = true;
    delta.values = coordinates;
    packed[kDelta] = top(kDelta, Delta(delta));
    packed[kRuns] = top(kRuns, RunLength(runs, NativeInts(FieldDescriptor::TYPE_UINT32, distinct), 3));
    std::string dictionary_entries = NativeInts(FieldDescriptor::TYPE_UINT32, entries);
    packed[kDictionary] = top(kDictionary, Dictionary(dictionary_entries, indexes, 3));
    packed[kStrings] = top(kStrings, RunLength({}, Deflated(NativeStrings(names))));

    // The copies keep the coding parameters of the interleaved column; only the stride drops to 1,
    // since each list now holds a single axis. The copied values have to be cleared before the
    // split ones are added.
    DeltaColumn xs = delta, ys = delta;
    xs.stride = ys.stride = 1;
    xs.values.clear();
    ys.values.clear();
    for (int i = 0; i < kValues; i += 2) {
      xs.values.push_back(coordinates[static_cast<std::size_t>(i)]);
      ys.values.push_back(coordinates[static_cast<std::size_t>(i) + 1]);
    }
    const int points = kValues / 2;
    std::vector<int64_t> kinds(static_cast<std::size_t>(points));
    for (auto& kind : kinds) {
      kind = static_cast<int64_t>(random() % 8);
    }
    const std::string point_level =
        Level({{1, Delta(xs)}, {2, Delta(ys)}, {3, RunLength({}, RiceStream(2, kinds, false))}});
    // The level of the three point columns is itself the body of the outer field, which is what
    // the nested walk opens as a child reader.
    packed[kPoints] = Level({{kPoints, MappingCount(points) + point_level}});

    BenchColumns message;
    for (int i = 0; i < kValues; ++i) {
      const auto at = static_cast<std::size_t>(i);
      message.add_native(static_cast<uint32_t>(small[at]));
    }
    protobuf[kNative] = message.SerializeAsString();
    *message.mutable_rice() = message.native();
    // Clearing the source after the copy leaves one filled field per serialized string; otherwise
    // the rice baseline would parse the native values as well.
    message.clear_native();
    protobuf[kRice] = message.SerializeAsString();
    *message.mutable_fixed() = message.rice();
    message.clear_rice();
    protobuf[kFixed] = message.SerializeAsString();
    message.Clear();
    for (const auto value : coordinates) message.add_delta(static_cast<int32_t>(value));
    protobuf[kDelta] = message.SerializeAsString();
    message.Clear();
    for (const auto value : expanded) message.add_runs(static_cast<uint32_t>(value));
    protobuf[kRuns] = message.SerializeAsString();
    message.Clear();
    // Stores the looked-up entry, not its index, so both forms decode to the same values.
    for (const auto index : indexes) message.add_dictionary(static_cast<uint32_t>(entries[index]));
    protobuf[kDictionary] = message.SerializeAsString();
    message.Clear();
    for (const auto& name : names) message.add_strings(name);
    protobuf[kStrings] = message.SerializeAsString();
    message.Clear();
    for (int i = 0; i < points; ++i) {
      auto* point = message.add_points();
      point->set_x(static_cast<int32_t>(xs.values[static_cast<std::size_t>(i)]));
      point->set_y(static_cast<int32_t>(ys.values[static_cast<std::size_t>(i)]));
      point->set_kind(static_cast<uint32_t>(kinds[static_cast<std::size_t>(i)]));
    }
    protobuf[kPoints] = message.SerializeAsString();
  }
};

// Reads a whole column into `out`, returning false if the field is absent, no reader can be made
// for it or a value fails to decode. Fields are requested in ascending order on one reader.
template <typename T>
bool ReadColumn(AggregatedMessageReader* reader, int field, std::vector<T>* out) {
  std::unique_ptr<ValueReader<T>> values;
  if (!reader->AdvanceToField(field) || !reader->CreateValueReader(&values)) {
    return false;
  }
  // The count belongs to the field just advanced to, so it can't be read earlier. Callers reuse
  // `out` between iterations, so later rounds need no new array.
  out->resize(static_cast<std::size_t>(reader->GetMapping()->TotalChildren()));
  for (auto& value : *out) {
    if (!values->Next(&value)) {
      return false;
    }
  }
  return true;
}

// The byte rate uses each form's own encoded size, so compare packed and protobuf by items per
// second.
void Report(benchmark::State& state, int64_t values, std::size_t bytes) {
  state.SetItemsProcessed(state.iterations() * values);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

template <typename T>
void BM_Packed(benchmark::State& state, Column column) {
  const std::string& bytes = Fixture::Get().packed[column];
  std::vector<T> out;
  for (auto _ : state) {
    // Reading consumes the reader, so every iteration starts a new one over the same bytes.
    AggregatedMessageReader reader(bytes.data(), static_cast<int>(bytes.size()), BenchColumns::descriptor());
    if (!ReadColumn(&reader, column, &out) || !reader.Finish()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, kValues, bytes.size());
}

void BM_PackedUnsigned(benchmark::State& state, Column column) { BM_Packed<uint32_t>(state, column); }
// The delta column needs a signed type because its y values start at -300,000.
void BM_PackedSigned(benchmark::State& state, Column column) { BM_Packed<int32_t>(state, column); }
void BM_PackedStrings(benchmark::State& state, Column column) { BM_Packed<std::string>(state, column); }

void BM_PackedNestedWalk(benchmark::State& state) {
  const std::string& bytes = Fixture::Get().packed[kPoints];
  std::vector<int32_t> xs, ys;
  std::vector<uint32_t> kinds;
  for (auto _ : state) {
    AggregatedMessageReader reader(bytes.data(), static_cast<int>(bytes.size()), BenchColumns::descriptor());
    if (!reader.AdvanceToField(kPoints)) {
      state.SkipWithError("no points");
      break;
    }
    std::unique_ptr<AggregatedMessageReader> child;
    reader.OpenChildReader(&child);
    // The columns are read in field order, and the child is finished before its parent. The chain
    // stops at the first failure.
    const bool ok = ReadColumn(child.get(), 1, &xs) && ReadColumn(child.get(), 2, &ys) &&
                    ReadColumn(child.get(), 3, &kinds) && child->Finish() && reader.Finish();
    if (!ok) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(xs.data());
  }
  Report(state, kValues / 2 * 3, bytes.size());
}

void BM_Protobuf(benchmark::State& state, Column column) {
  const std::string& bytes = Fixture::Get().protobuf[column];
  // Kept across iterations like the output vectors of the packed side: parsing clears the message
  // first but can reuse its memory.
  BenchColumns message;
  for (auto _ : state) {
    if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(&message);
  }
  // A point counts as three values, x, y and kind, which gives 1,500,000 items, the same as in the
  // nested walk.
  Report(state, column == kPoints ? kValues / 2 * 3 : kValues, bytes.size());
}

// Each packed case is followed by its protobuf baseline under the same case name; the column
// argument has to agree within a pair.
BENCHMARK_CAPTURE(BM_PackedUnsigned, native, kNative)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Protobuf, native, kNative)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackedUnsigned, rice, kRice)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Protobuf, rice, kRice)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackedUnsigned, fixed_width, kFixed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Protobuf, fixed_width, kFixed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackedSigned, delta_stride2, kDelta)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Protobuf, delta_stride2, kDelta)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackedUnsigned, run_length, kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Protobuf, run_length, kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackedUnsigned, dictionary, kDictionary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Protobuf, dictionary, kDictionary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackedStrings, deflated_strings, kStrings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Protobuf, deflated_strings, kStrings)->Unit(benchmark::kMillisecond);
// Takes no column argument, so its name has no case suffix; its baseline is the nested_walk case
// below.
BENCHMARK(BM_PackedNestedWalk)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Protobuf, nested_walk, kPoints)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
