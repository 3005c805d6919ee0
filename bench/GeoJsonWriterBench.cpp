// One tile of 1,000 road features appended to a layer group's GeoJSON file
// that already holds 1, 10 and 40 MB, as the late tiles of a box run do:
//   the loader's writer, which appends to the file it wrote last;
//   the baseline, a read and parse of the whole file, the tile added and the
//   whole document dumped and written again;
//   a plain copy of a file of that size over another one, what the writer's
//   copy of the old bytes may cost at most.
// The file is put back to its starting size before each timed append.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tools/loader/GeoJsonWriter.h"
#include "tools/loader/ReplaceFile.h"

namespace {

using nlohmann::json;

constexpr int kTileFeatures = 1000;

// A segment as the ISA converter writes it: a line of six points and four
// properties.
json RoadFeature(std::int64_t id) {
  json coordinates = json::array();
  for (int point = 0; point < 6; ++point) {
    coordinates.push_back({121.5 + static_cast<double>(id % 997) * 1e-4 + point * 3.1e-5,
                           25.1 + static_cast<double>(id % 991) * 1e-4 + point * 2.7e-5});
  }
  return json{{"type", "Feature"},
              {"geometry", {{"type", "LineString"}, {"coordinates", std::move(coordinates)}}},
              {"properties",
               {{"tile_id", 23618402 + id / 1000},
                {"local_id", id},
                {"length", 12.5 + static_cast<double>(id % 313)},
                {"host_tile_id", 23618402}}}};
}

json RoadCollection(std::int64_t first, std::int64_t count) {
  json features = json::array();
  for (std::int64_t id = first; id < first + count; ++id) {
    features.push_back(RoadFeature(id));
  }
  return json{{"type", "FeatureCollection"}, {"features", std::move(features)}};
}

// A temporary folder with the starting collection of about `megabytes` MB.
struct GeoJsonFixture {
  explicit GeoJsonFixture(std::int64_t megabytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tesk-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    path = folder + "/isa.geojson";
    start_path = folder + "/start.geojson";
    tile = RoadCollection(0, kTileFeatures);
    const auto per_feature = static_cast<std::int64_t>(tile.dump(4).size()) / kTileFeatures;
    start = RoadCollection(kTileFeatures, megabytes * 1000 * 1000 / per_feature);
    start_text = start.dump(4);
    sorv::maps::ulvo::ReplaceFile(start_path, start_text);
  }
  ~GeoJsonFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  GeoJsonFixture(const GeoJsonFixture&) = delete;
  GeoJsonFixture& operator=(const GeoJsonFixture&) = delete;

  std::string folder;
  std::string path;
  std::string start_path;
  json tile;
  json start;
  std::string start_text;
};

const json kNoFilter = json::array();

void BM_AppendWriter(benchmark::State& state) {
  GeoJsonFixture fixture(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    // Written by the writer itself, so that the append finds its own file.
    sorv::maps::ulvo::WriteGeoJson(fixture.path, fixture.start, true, kNoFilter);
    state.ResumeTiming();
    sorv::maps::ulvo::WriteGeoJson(fixture.path, fixture.tile, false, kNoFilter);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fixture.start_text.size()));
}

// The writer before it appended: every append reads, parses and dumps the
// whole collection.
void ReadParseDumpAppend(const std::string& path, const json& source) {
  json output;
  {
    std::ifstream file(path);
    file >> output;
  }
  json& features = output["features"];
  for (const json& feature : source.at("features")) {
    features.push_back(feature);
  }
  sorv::maps::ulvo::ReplaceFile(path, output.dump(4, ' ', false, json::error_handler_t::strict));
}

void BM_AppendReadParseDump(benchmark::State& state) {
  GeoJsonFixture fixture(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(fixture.start_path, fixture.path, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    ReadParseDumpAppend(fixture.path, fixture.tile);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fixture.start_text.size()));
}

// Over a file of the same size, as the writer's replacement goes over the
// old file.
void BM_PlainFileCopy(benchmark::State& state) {
  GeoJsonFixture fixture(state.range(0));
  std::filesystem::copy_file(fixture.start_path, fixture.path);
  for (auto _ : state) {
    std::filesystem::copy_file(fixture.start_path, fixture.path, std::filesystem::copy_options::overwrite_existing);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fixture.start_text.size()));
}

}  // namespace

BENCHMARK(BM_AppendWriter)->Arg(1)->Arg(10)->Arg(40)->ArgName("MB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendReadParseDump)->Arg(1)->Arg(10)->Arg(40)->ArgName("MB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFileCopy)->Arg(1)->Arg(10)->Arg(40)->ArgName("MB")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
