#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "com/varnok/platform/schema/quellan/v1/layers/NodeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentLayer.pb.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedAllocations.h"
#include "tests/support/TempDirectory.h"
#include "tools/loader/RunLoader.h"
#include "tools/loader/tests/LoaderTestSupport.h"
#include "tools/loader/tests/RefusedRenames.h"

namespace {

using nlohmann::json;
using sorv::maps::ulvo::AbstractMapEngine;
using sorv::maps::ulvo::RunLoader;
using sorv::maps::ulvo::TileLoadResponse;
using sorv::maps::ulvo::TileLoadResult;
using sorv::maps::ulvo::UlvoEngineSettings;
using sorv::maps::ulvo::test::ConfigurationWithBits;
using sorv::maps::ulvo::test::DecodedEntry;
using sorv::maps::ulvo::test::FailedEntry;
using sorv::maps::ulvo::test::ReadWholeFile;
using sorv::maps::ulvo::test::ScopedWorkingDirectory;
using sorv::maps::ulvo::test::Successful;
using sorv::maps::ulvo::test::WriteWholeFile;
using tesk::geo::TileKey;
using tesk::quellan::datastore::Error;
namespace loop_layers = com::varnok::platform::schema::quellan::v1::layers;

// An "isa" answer with one segment whose id is the tile's row, so the
// GeoJSON file shows which tiles reached it. `restriction` becomes a stored
// time-domain text of the segment's attributes.
TileLoadResponse LoopIsaAnswer(const TileKey& key, const std::string& restriction = "(h8)",
                               std::optional<std::uint32_t> local_id = std::nullopt) {
  loop_layers::SegmentLayer segments;
  segments.add_segments()->set_local_id(local_id.value_or(key.Row()));
  loop_layers::SegmentGeometryLayer geometries;
  auto* xy = geometries.add_segments()->add_parts()->mutable_geometry();
  xy->add_xy_coords(1);
  xy->add_xy_coords(2);
  loop_layers::SegmentAttributeLayer attributes;
  auto* attribute = attributes.add_segments()->add_attributes();
  attribute->set_forward_speed_limit(key.Column() % 2 == 0 ? 80 : 30);
  attribute->add_access_restrictions()->add_applies_during(restriction);
  return Successful({DecodedEntry("IsaSegment", segments), DecodedEntry("IsaSegmentAttribute", attributes),
                     DecodedEntry("IsaSegmentGeometry", geometries, ConfigurationWithBits(24)),
                     DecodedEntry("IsaForeignSegmentGeometry", loop_layers::SegmentGeometryLayer()),
                     DecodedEntry("IsaForeignSegment", loop_layers::SegmentLayer()),
                     DecodedEntry("IsaNode", loop_layers::NodeLayer())});
}

// An "isa" answer whose every layer failed with `error`, except the layer
// named `kept`, which keeps its data from LoopIsaAnswer.
TileLoadResponse LoopIsaAnswerFailing(const TileKey& key, Error error, const std::string& kept = "") {
  TileLoadResult entries;
  const TileLoadResponse whole = LoopIsaAnswer(key);
  for (const auto& entry : whole.GetResult()) {
    const std::string& name = entry.GetPayload().layer_name;
    entries.push_back(name == kept ? entry : FailedEntry(name, error));
  }
  return Successful(std::move(entries));
}

// What the scripted engine saw and how it answers.
struct EngineScript {
  std::function<TileLoadResponse(const TileKey&)> answer = [](const TileKey& key) { return LoopIsaAnswer(key); };
  int engines_made = 0;
  UlvoEngineSettings settings;
  std::vector<TileKey> keys;
  std::vector<std::vector<std::string>> layers;
};

class ScriptedEngine : public AbstractMapEngine {
 public:
  explicit ScriptedEngine(EngineScript& script) : script_(script) {}
  TileLoadResponse LoadTile(const TileKey& key, const std::vector<std::string>& layers) override {
    script_.keys.push_back(key);
    script_.layers.push_back(layers);
    return script_.answer(key);
  }

 private:
  EngineScript& script_;
};

struct LoopRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the loader in a fresh working directory kept by the fixture.
class RunLoaderTest : public ::testing::Test {
 protected:
  RunLoaderTest() : inside_(folder_.Path()) {}

  LoopRun Run(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    LoopRun run;
    run.exit_code = RunLoader(
        arguments,
        [this](const UlvoEngineSettings& settings) -> std::unique_ptr<AbstractMapEngine> {
          ++script_.engines_made;
          script_.settings = settings;
          return std::make_unique<ScriptedEngine>(script_);
        },
        out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
  }

  static json GeoJsonIds(const std::string& path) {
    json ids = json::array();
    const json document = json::parse(ReadWholeFile(path));
    for (const json& feature : document["features"]) {
      ids.push_back(feature["properties"]["local_id"]);
    }
    return ids;
  }

  // A clean run of tile 389114729, its segment's id 7, and the raw file and
  // the GeoJSON file it left.
  std::pair<std::string, std::string> LoadTheTileOnce() {
    script_.answer = [](const TileKey& key) { return LoopIsaAnswer(key, "(h8)", 7); };
    EXPECT_EQ(Run({"loader", "isa", "tile:389114729"}).exit_code, 0);
    return {ReadWholeFile("rawdata/389114729-isa.json"), ReadWholeFile("geodata/isa.geojson")};
  }

  tesk::test::TempDirectory folder_;
  ScopedWorkingDirectory inside_;
  EngineScript script_;
  tesk::test::LogCapture log_;
};

TEST_F(RunLoaderTest, NoArgumentsPrintUsageAndLoadTheDefaultPoint) {
  WriteWholeFile("stale", "");
  std::filesystem::create_directory("geodata");
  WriteWholeFile("geodata/isa.geojson", R"({"features":[{"properties":{"local_id":1}}],"type":"x"})");
  const LoopRun run = Run({"loader"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "Usage: loader <layerGroupName> <area>\n");
  EXPECT_EQ(run.out,
            "Layer Group: isa\nArea Input: point:121.50673,25.10969\nFilter string: \n"
            "Processing Point: lon=121.507, lat=25.1097\nFilter string: \n");
  ASSERT_EQ(script_.keys.size(), 1U);
  EXPECT_EQ(script_.keys[0].ToTileId(), "389114729");
  EXPECT_EQ(script_.layers[0], (std::vector<std::string>{"IsaSegment", "IsaSegmentAttribute", "IsaSegmentGeometry",
                                                         "IsaForeignSegmentGeometry", "IsaForeignSegment", "IsaNode"}));
  EXPECT_EQ(script_.engines_made, 1);
  EXPECT_EQ(script_.settings.catalog_vkn, "vkn:varnok:data::tesk-varnok:ulvo");
  EXPECT_EQ(script_.settings.catalog_version, 180);
  EXPECT_EQ(script_.settings.cache_root, "./diskcache/");
  EXPECT_TRUE(script_.settings.access_key_id.empty() && script_.settings.credentials_path.empty());

  EXPECT_EQ(GeoJsonIds("geodata/isa.geojson"), json::array({5238}));
  EXPECT_EQ(json::parse(ReadWholeFile("rawdata/389114729-isa.json"))["layer_count"], 6);
  for (const char* line :
       {"[INFO] ULVOLoader - 引擎初始化成功！",
        "[INFO] ULVOLoader - 请求瓦片信息 - Tile (X,Y) Indexes: (13721, 5238) Tile Level: 14",
        "[INFO] ULVOLoader - 待加载图层 - IsaSegment,IsaSegmentAttribute,IsaSegmentGeometry,"
        "IsaForeignSegmentGeometry,IsaForeignSegment,IsaNode",
        "[INFO] ULVOLoader - 开始获取瓦片数据...", "[INFO] ULVOLoader - 瓦片数据成功写入 ./geodata/isa.geojson",
        "[INFO] ULVOLoader - 瓦片数据成功写入 ./rawdata/389114729-isa.json"}) {
    EXPECT_TRUE(log_.Contains(line)) << line;
  }
  EXPECT_FALSE(log_.Contains("Error in load tile."));
}

TEST_F(RunLoaderTest, ExitCodes) {
  struct Case {
    std::vector<std::string> arguments;
    bool loads_fail;
    int exit_code;
    const char* err_start;  // "" for an empty error stream
  };
  const std::string usage = "Usage: loader <layerGroupName> <area>\n";
  const Case cases[] = {
      {{"loader", "isa", "point:121.50673,25.10969"}, false, 0, ""},
      {{"loader", "isa", "tile:389114729"}, false, 0, ""},
      {{"loader", "isa", "point:121.50673,25.10969"}, true, 1, ""},
      {{"loader", "isa", "point:1,,2"}, false, 2, "Invalid area: point:1,,2 (not a number: '')\n"},
      {{"loader", "isa", "bbox:1,2,x,4"}, false, 2, "Invalid area: bbox:1,2,x,4 (not a number: 'x')\n"},
      {{"loader", "isa", "point:1e999,2"}, false, 2, "Invalid area: point:1e999,2 (number out of range: '1e999')\n"},
      {{"loader", "isa", "circle:1,2"}, false, 2, "Unknown area format: circle:1,2\n"},
      {{"loader", "isa", "point:121.5"}, false, 2, "Invalid area: point:121.5 (a point needs 2 numbers, not 1)\n"},
      {{"loader", "isa", "point:121.5,25.1,7"}, false, 2,
       "Invalid area: point:121.5,25.1,7 (a point needs 2 numbers, not 3)\n"},
      {{"loader", "isa", "point:"}, false, 2, "Invalid area: point: (a point needs 2 numbers, not 0)\n"},
      {{"loader", "isa", "bbox:121.50,25.10,121.53"}, false, 2,
       "Invalid area: bbox:121.50,25.10,121.53 (a box needs 4 numbers, not 3)\n"},
      {{"loader", "isa", "point:121.5,95"}, false, 2, "Invalid area: point:121.5,95 (latitude 95 is outside -90..90)\n"},
      {{"loader", "isa", "point:200,25.1"}, false, 2,
       "Invalid area: point:200,25.1 (longitude 200 is outside -180..180)\n"},
      {{"loader", "isa", "point:nan,nan"}, false, 2, "Invalid area: point:nan,nan (not a number: 'nan')\n"},
      {{"loader", "isa", "point:inf,25.1"}, false, 2, "Invalid area: point:inf,25.1 (not a number: 'inf')\n"},
      // Numbers are decimal, and blanks count alike on both sides of one.
      {{"loader", "isa", "point:0x79,25.1"}, false, 2, "Invalid area: point:0x79,25.1 (not a number: '0x79')\n"},
      {{"loader", "isa", "point: 121.5,25.1"}, false, 0, ""},
      {{"loader", "isa", "point:121.5 ,25.1"}, false, 0, ""},
      // A group alone is not run as the default group.
      {{"loader", "rendering"}, false, 2, "Missing area after the layer group: rendering\n"},
      {{"loader", "isa", "tile:abc"}, false, 2, "Invalid area: tile:abc (not a tile id: 'abc')\n"},
      // Numbers and ids are read whole, never up to a mistyped character.
      {{"loader", "isa", "tile:389114729x"}, false, 2,
       "Invalid area: tile:389114729x (not a tile id: '389114729x')\n"},
      {{"loader", "isa", "tile:389114729,1"}, false, 2,
       "Invalid area: tile:389114729,1 (not a tile id: '389114729,1')\n"},
      {{"loader", "isa", "tile:"}, false, 2, "Invalid area: tile: (not a tile id: '')\n"},
      {{"loader", "isa", "point:121.5,25.1x"}, false, 2, "Invalid area: point:121.5,25.1x (not a number: '25.1x')\n"},
      {{"loader", "isa", "point:121.5x,25.1"}, false, 2,
       "Invalid area: point:121.5x,25.1 (not a number: '121.5x')\n"},
      {{"loader", "isa", "bbox:121.50,25.10,121.53,25.13x"}, false, 2,
       "Invalid area: bbox:121.50,25.10,121.53,25.13x (not a number: '25.13x')\n"},
      {{"loader", "isa", "point:121.5,25.1,"}, false, 2, "Invalid area: point:121.5,25.1, (not a number: '')\n"},
      {{"loader", "isa", "tile:97278683"}, false, 2,
       "Invalid area: tile:97278683 (a level-13 tile; the loader loads level-14 tiles)\n"},
      {{"loader", "isa", "tile:1"}, false, 2, "Invalid area: tile:1 (a level-0 tile; the loader loads level-14 tiles)\n"},
      {{"loader", "isa", "bbox:121.50,25.13,121.53,25.10"}, false, 2,
       "Invalid area: bbox:121.50,25.13,121.53,25.10 (the south edge 25.13 is above the north edge 25.1)\n"},
      {{"loader", "isa", "bbox:121.53,25.10,121.50,25.13"}, false, 2,
       "Invalid area: bbox:121.53,25.10,121.50,25.13 (the west edge 121.53 is east of the east edge 121.5)\n"},
      {{"loader", "isa", "bbox:-180,-85,180,85"}, false, 2,
       "Area too large: bbox:-180,-85,180,85 covers 126779392 tiles at level 14, more than 1000000\n"},
      {{"loader", "isa", "bbox:-179.99,-89,179.99,89"}, false, 2,
       "Area too large: bbox:-179.99,-89,179.99,89 covers 132743168 tiles at level 14, more than 1000000\n"},
      {{"loader", "isa", "point:180,90"}, false, 0, ""},
      {{"loader", "isa", "point:1,2", "filter: ;a=1"}, false, 2, "Invalid filter: ' ' (Empty expression)\n"},
      {{"loader", "isa", "point:1,2", "speed"}, false, 2, "Invalid filter: 'speed' (Invalid condition: speed)\n"},
      {{"loader", "isa", "point:1,2", "filter:OR(local_id=1;local_id=2)"}, false, 2,
       "Invalid filter: 'OR(local_id=1' (the parentheses do not balance in 'OR(local_id=1')\n"},
      {{"loader", "../x", "point:1,2"}, false, 2, "Invalid layer group: ../x (a layer group name cannot hold '/')\n"},
      {{"loader", "a/b", "point:1,2"}, false, 2, "Invalid layer group: a/b (a layer group name cannot hold '/')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back() + " " + c.arguments[1]);
    script_ = EngineScript();
    if (c.loads_fail) {
      script_.answer = [](const TileKey&) { return TileLoadResponse(tesk::quellan::datastore::Error::kNotFound); };
    }
    const LoopRun run = Run(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    if (c.exit_code == 2) {
      EXPECT_EQ(run.err, c.err_start + usage);
      EXPECT_EQ(script_.engines_made, 0);
    } else {
      EXPECT_EQ(run.err, c.err_start);
      EXPECT_EQ(script_.engines_made, 1);
      EXPECT_EQ(run.out.substr(run.out.size() - 16), "Filter string: \n");
    }
  }
  EXPECT_FALSE(std::filesystem::exists("x.json"));
  EXPECT_FALSE(std::filesystem::exists("rawdata/a"));
}

TEST_F(RunLoaderTest, BoxRunCountsTilesAndSurvivesAFailedTile) {
  // The first tile fails, so the second still starts the file afresh; the
  // third fails too, and its count stays out of the next line.
  WriteWholeFile("stale", "");
  std::filesystem::create_directory("geodata");
  WriteWholeFile("geodata/isa.geojson", R"({"features":[{"properties":{"local_id":1}}],"type":"x"})");
  int call = 0;
  script_.answer = [&call](const TileKey& key) {
    ++call;
    if (call == 1 || call == 3) {
      return call == 1 ? TileLoadResponse(Error::kNetworkConnectionError)
                       : LoopIsaAnswerFailing(key, Error::kAccessDenied);
    }
    return LoopIsaAnswer(key);
  };
  const LoopRun run = Run({"loader", "isa", "bbox:121.50,25.10,121.53,25.13"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "Layer Group: isa\nArea Input: bbox:121.50,25.10,121.53,25.13\nFilter string: \n"
            "Processing BBox: lon1=121.5, lat1=25.1, lon2=121.53, lat2=25.13\n"
            "Total Tile size : 4\n"
            "Total Tile size : 4  Loaded size:0\n"
            "Total Tile size : 4  Loaded size:0\n"
            "Total Tile size : 4  Loaded size:1\n"
            "Total Tile size : 4  Loaded size:1\n"
            "Filter string: \n");
  EXPECT_EQ(run.err.find("Error: "), std::string::npos);  // no routing file, no total and no error
  EXPECT_EQ(GeoJsonIds("geodata/isa.geojson"), json::array({5238, 5239}));
  EXPECT_FALSE(std::filesystem::exists("rawdata/389114729-isa.json"));
  EXPECT_TRUE(std::filesystem::exists("rawdata/389114732-isa.json"));
  EXPECT_TRUE(std::filesystem::exists("rawdata/389114734-isa.json"));
  std::size_t failures = 0;
  for (const std::string& line : log_.Lines()) {
    failures += line.find("[INFO] ULVOLoader - Error in load tile.") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(failures, 2U);
  EXPECT_TRUE(log_.Contains("[ERROR] ULVOLoader - Tile 389114729 failed: the load failed: the platform could not be "
                            "reached (kNetworkConnectionError)"));
  EXPECT_TRUE(log_.Contains(
      "[ERROR] ULVOLoader - Tile 389114731 failed: IsaSegment: the platform refused access (kAccessDenied)"));
}

TEST_F(RunLoaderTest, BoxRunGoesOnAfterATileThatRanOutOfMemory) {
  // The second tile's load runs out of memory, and the shortage lasts into
  // the handling of its failure (the next allocation is refused too); then
  // memory is back, and the third and fourth tiles load.
  std::optional<tesk::test::RefusedAllocations> shortage;
  int call = 0;
  script_.answer = [&](const TileKey& key) {
    if (++call == 2) {
      shortage.emplace(0, 1);
      throw std::bad_alloc();
    }
    return LoopIsaAnswer(key);
  };
  LoopRun run;
  ASSERT_NO_THROW(run = Run({"loader", "isa", "bbox:121.50,25.10,121.53,25.13"}));
  ASSERT_TRUE(shortage.has_value() && shortage->AnyRefused());
  shortage.reset();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("Total Tile size : 4  Loaded size:1\nTotal Tile size : 4  Loaded size:1\n"
                         "Total Tile size : 4  Loaded size:2\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(script_.keys.size(), 4U);
  EXPECT_EQ(GeoJsonIds("geodata/isa.geojson"), json::array({5238, 5239, 5239}));
  ASSERT_EQ(script_.keys.size(), 4U);
  EXPECT_TRUE(log_.Contains("[ERROR] ULVOLoader - Tile " + script_.keys[1].ToTileId() +
                            " failed: out of memory (std::bad_alloc)"));
}

TEST_F(RunLoaderTest, FailedTilesKeepTheFilesAndEmptyTilesCount) {
  struct Case {
    const char* name;
    std::function<TileLoadResponse(const TileKey&)> answer;
    int exit_code;
    const char* log_line;  // "" when the tile loads in whole
    bool files_kept;
  };
  const Case cases[] = {
      {"answer failed", [](const TileKey&) { return TileLoadResponse(Error::kAccessDenied); }, 1,
       "[ERROR] ULVOLoader - Tile 389114729 failed: the load failed: the platform refused access (kAccessDenied)",
       true},
      {"certificate refused", [](const TileKey&) { return TileLoadResponse(Error::kCertificateRejected); }, 1,
       "[ERROR] ULVOLoader - Tile 389114729 failed: the load failed: the platform's certificate was not accepted "
       "(kCertificateRejected)",
       true},
      {"cache unusable", [](const TileKey&) { return TileLoadResponse(Error::kCacheIO); }, 1,
       "[ERROR] ULVOLoader - Tile 389114729 failed: the load failed: the cache could not be used (kCacheIO)", true},
      {"no answer in time", [](const TileKey& key) { return LoopIsaAnswerFailing(key, Error::kTimeOut); }, 1,
       "[ERROR] ULVOLoader - Tile 389114729 failed: IsaSegment: the platform could not be reached: no answer in "
       "time (kTimeOut)",
       true},
      {"every layer failed", [](const TileKey& key) { return LoopIsaAnswerFailing(key, Error::kInvalidData); }, 1,
       "[ERROR] ULVOLoader - Tile 389114729 failed: IsaSegment: an answer of the platform or the map data does not read (kInvalidData)", true},
      {"no entries", [](const TileKey&) { return Successful({}); }, 1,
       "[ERROR] ULVOLoader - Tile 389114729 failed: IsaSegment: no answer for the layer", true},
      {"unknown layers", [](const TileKey& key) { return LoopIsaAnswerFailing(key, Error::kUnknownLayer); }, 1,
       "[ERROR] ULVOLoader - Tile 389114729 failed: IsaSegment: the catalog has no such layer (kUnknownLayer)", true},
      {"empty tile", [](const TileKey& key) { return LoopIsaAnswerFailing(key, Error::kNoContent); }, 0,
       "[WARN] ULVOLoader - No raw data written to ./rawdata/389114729-isa.json: no layer of the tile holds data",
       false},
      {"part failed",
       [](const TileKey& key) {
         TileLoadResult entries = LoopIsaAnswer(key).MoveResult();
         entries[3] = FailedEntry("IsaForeignSegmentGeometry", Error::kIncompleteData);
         entries[5] = FailedEntry("IsaNode", Error::kNoContent);
         return Successful(std::move(entries));
       },
       0,
       "[WARN] ULVOLoader - Tile 389114729 loaded in part, without IsaForeignSegmentGeometry: the map data does not "
       "read (kIncompleteData)",
       false},
  };
  const std::string earlier = R"({"features":[{"properties":{"local_id":1}}],"type":"x"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("geodata");
    std::filesystem::remove_all("rawdata");
    std::filesystem::create_directory("geodata");
    std::filesystem::create_directory("rawdata");
    WriteWholeFile("geodata/isa.geojson", earlier);
    WriteWholeFile("rawdata/389114729-isa.json", earlier);
    script_ = EngineScript();
    script_.answer = c.answer;
    const std::size_t first_line = log_.Lines().size();
    const auto logged = [this, first_line](const std::string& text) {
      const std::vector<std::string> lines = log_.Lines();
      return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(first_line), lines.end(),
                         [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    const LoopRun run = Run({"loader", "isa", "tile:389114729"});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(logged("[INFO] ULVOLoader - Error in load tile."), c.exit_code == 1);
    EXPECT_TRUE(logged(c.log_line)) << c.log_line;
    EXPECT_EQ(ReadWholeFile("geodata/isa.geojson") == earlier, c.files_kept);
    EXPECT_EQ(logged("瓦片数据成功写入 ./geodata/isa.geojson"), !c.files_kept);
    if (c.files_kept) {
      EXPECT_EQ(ReadWholeFile("rawdata/389114729-isa.json"), earlier);
      EXPECT_FALSE(logged("瓦片数据成功写入 ./rawdata"));
    }
  }
  // The empty tile's collection is written as for any tile.
  script_.answer = [](const TileKey& key) { return LoopIsaAnswerFailing(key, Error::kNoContent); };
  Run({"loader", "isa", "tile:389114729"});
  EXPECT_EQ(json::parse(ReadWholeFile("geodata/isa.geojson"))["features"], json::array());
}

TEST_F(RunLoaderTest, BoxRunStopsOnceTheGeoJsonPassesFiftyMebibytes) {
  script_.answer = [](const TileKey& key) { return LoopIsaAnswer(key, std::string(50 * 1048576, 'h')); };
  const LoopRun run = Run({"loader", "isa", "bbox:121.50,25.10,121.53,25.13"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(script_.keys.size(), 1U);
  EXPECT_NE(run.out.find("Total Tile size : 4  Loaded size:0\n文件超过 50MB，停止写入\nFilter string: \n"),
            std::string::npos);
  EXPECT_EQ(run.err.find("Error: "), std::string::npos);
  EXPECT_GT(std::filesystem::file_size("geodata/isa.geojson"), 52428800U);
  // The tile counts as loaded: its raw file, written first, stays.
  EXPECT_TRUE(std::filesystem::exists("rawdata/389114729-isa.json"));
  EXPECT_FALSE(log_.Contains("瓦片数据成功写入 ./geodata"));
}

TEST_F(RunLoaderTest, FilterIsParsedOnceAndAppliedToTheGeoJson) {
  for (const std::string filter : {"filter:forward_speed_limit>50;;length<1", "forward_speed_limit>50;;length<1"}) {
    SCOPED_TRACE(filter);
    const LoopRun run = Run({"loader", "isa", "bbox:121.50,25.10,121.53,25.13", filter});
    EXPECT_EQ(run.exit_code, 0);
    const std::string shown = "Filter string: forward_speed_limit>50;;length<1\n";
    EXPECT_EQ(run.out.rfind("Layer Group: isa\nArea Input: bbox:121.50,25.10,121.53,25.13\n" + shown, 0), 0U);
    EXPECT_EQ(run.out.substr(run.out.size() - shown.size()), shown);
    // Columns 13721 and 13722: only the even column has the high limit.
    EXPECT_EQ(GeoJsonIds("geodata/isa.geojson"), json::array({5238, 5239}));
  }
}

TEST_F(RunLoaderTest, FilterValuesCompareAsWritten) {
  // The tile's one segment has local_id 5238 and urban false.
  const std::pair<std::string, json> cases[] = {
      {"filter:urban=false", json::array({5238})},
      {"filter:urban=TRUE", json::array()},
      {"filter:OR(local_id=1,local_id=5238)", json::array({5238})},
      {"filter:local_id=5238abc", json::array()},
  };
  for (const auto& [filter, ids] : cases) {
    SCOPED_TRACE(filter);
    EXPECT_EQ(Run({"loader", "isa", "tile:389114729", filter}).exit_code, 0);
    EXPECT_EQ(GeoJsonIds("geodata/isa.geojson"), ids);
  }
}

TEST_F(RunLoaderTest, GroupsChooseLayersAndOutputs) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> layers;
    const char* raw_file;
  };
  const Case cases[] = {
      {{"loader", "search", "tile:389114729"}, {"AdministrativeUnit", "AdministrativeUnitIndex"},
       "rawdata/389114729-search.json"},
      {{"loader", "interop", "tile:389114729"}, {"SegmentIdMapping", "LinkIdMapping"},
       "rawdata/389114729-interop.json"},
      {{"loader", "routing", "tile:389114729"},
       {"Segment", "SegmentAttribute", "AdministrativeRoutingContext", "EnvironmentalZone", "Node",
        "PermittedManeuver", "RestrictedManeuver", "SegmentConnection", "SegmentReference", "SegmentTollStructure",
        "TollCost"},
       "rawdata/389114729-routing.json"},
      {{"loader", "ehorizon", "tile:389114729"},
       {"SegmentGeometry", "ForeignSegmentGeometry", "ForeignSegment", "ForeignLane", "ForeignSegmentAttribute",
        "ForeignSegmentGeometryAccuracy", "ForeignSegmentOvertakeAttribute", "ForeignTrafficSignal",
        "ForeignTrafficSign", "ForeignVariableSpeedSign"},
       "rawdata/389114729-ehorizon.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw_file);
    script_ = EngineScript();
    // Each requested layer comes back holding one segment.
    script_.answer = [this](const TileKey&) {
      loop_layers::SegmentLayer segments;
      segments.add_segments()->set_local_id(7);
      TileLoadResult entries;
      for (const std::string& name : script_.layers.back()) {
        entries.push_back(DecodedEntry(name, segments));
      }
      return Successful(std::move(entries));
    };
    const LoopRun run = Run(c.arguments);
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(script_.layers.size(), 1U);
    EXPECT_EQ(script_.layers[0], c.layers);
    EXPECT_TRUE(std::filesystem::exists(c.raw_file));
    EXPECT_TRUE(run.err.empty());
  }
  EXPECT_FALSE(std::filesystem::exists("geodata/data.geojson"));
}

TEST_F(RunLoaderTest, EngineFailuresEndTheRunWithoutACrash) {
  script_.answer = [](const TileKey&) -> TileLoadResponse { throw std::runtime_error("no data store"); };
  LoopRun run = Run({"loader", "isa", "tile:389114729"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(log_.Contains("[INFO] ULVOLoader - Error in load tile."));
  EXPECT_TRUE(log_.Contains("[ERROR] ULVOLoader - Tile 389114729 failed: no data store"));

  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunLoader({"loader"}, [](const UlvoEngineSettings&) { return std::unique_ptr<AbstractMapEngine>(); },
                      out, err),
            1);
  EXPECT_NE(err.str().find("Error: the map engine could not be made"), std::string::npos);

  // An engine that could not be made for want of memory says so, while the
  // next allocation (its cause's text) is still refused.
  std::ostringstream short_out;
  std::ostringstream short_err;
  // Room for the line beforehand, as standard error needs no memory for it.
  std::string room;
  room.reserve(256);
  short_err.str(std::move(room));
  std::optional<tesk::test::RefusedAllocations> shortage;
  int code = -1;
  EXPECT_NO_THROW(code = RunLoader(
                      {"loader", "isa", "tile:389114729"},
                      [&shortage](const UlvoEngineSettings&) -> std::unique_ptr<AbstractMapEngine> {
                        shortage.emplace(0, 1);
                        throw std::bad_alloc();
                      },
                      short_out, short_err));
  ASSERT_TRUE(shortage.has_value() && shortage->AnyRefused());
  shortage.reset();
  EXPECT_EQ(code, 1);
  EXPECT_NE(short_err.str().find("Error: the map engine could not be made: out of memory (std::bad_alloc)"),
            std::string::npos)
      << short_err.str();
}

// The names in `folder`, sorted; none for a folder that is not there.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (std::filesystem::is_directory(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One allocation is refused at each point of a box's second tile in turn,
// from its answer on (its raw file, its append to the GeoJSON file, the
// size check, the count): the first tile loads before, the last two fail
// without data. A fresh folder: the second tile has its raw file and its
// feature exactly when no "failed" line names it, and no temporary file
// stays behind.
TEST_F(RunLoaderTest, ATileThatFailsInItsWritesLeavesNoFileAndNoFeature) {
  std::size_t failed_runs = 0;
  for (std::size_t allowed = 0;; ++allowed) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    std::filesystem::remove_all("geodata");
    std::filesystem::remove_all("rawdata");
    script_ = EngineScript();
    std::optional<tesk::test::RefusedAllocations> shortage;
    bool refused = false;
    script_.answer = [&](const TileKey& key) {
      const std::size_t call = script_.keys.size();
      if (call > 2) {
        // The shortage covers the second tile alone.
        if (shortage.has_value()) {
          refused = shortage->AnyRefused();
          shortage.reset();
        }
        return TileLoadResponse(Error::kNotFound);
      }
      TileLoadResponse answer = LoopIsaAnswer(key, "(h8)", static_cast<std::uint32_t>(call));
      if (call == 2) {
        shortage.emplace(allowed, 1);
      }
      return answer;
    };
    std::optional<tesk::test::LogCapture> capture(std::in_place);
    const LoopRun run = Run({"loader", "isa", "bbox:121.50,25.10,121.53,25.13"});
    ASSERT_FALSE(shortage.has_value());
    // Four, unless the refusal met the scripted engine's own record of a
    // later tile.
    ASSERT_GE(script_.keys.size(), 2U);
    const std::string second = script_.keys[1].ToTileId();
    const bool failed = capture->Contains("Tile " + second + " failed: ");
    capture.reset();
    failed_runs += failed ? 1 : 0;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(GeoJsonIds("geodata/isa.geojson"), failed ? json::array({1}) : json::array({1, 2}));
    std::vector<std::string> raw = {script_.keys[0].ToTileId() + "-isa.json"};
    if (!failed) {
      raw.push_back(second + "-isa.json");
    }
    std::sort(raw.begin(), raw.end());
    EXPECT_EQ(FolderNames("rawdata"), raw);
    EXPECT_EQ(FolderNames("geodata"), std::vector<std::string>{"isa.geojson"});
    if (!refused) {
      EXPECT_FALSE(failed);
      break;
    }
  }
  EXPECT_GT(failed_runs, 0U);
}

// The same over a single tile in a warm folder, with its raw file and the
// GeoJSON file of an earlier run: a run whose tile failed exits with the
// code of nothing loaded and leaves both files byte for byte as they were.
TEST_F(RunLoaderTest, ATileThatFailsInItsWritesLeavesAWarmFolderAsItWas) {
  const std::string raw_path = "rawdata/389114729-isa.json";
  const auto [raw_before, geojson_before] = LoadTheTileOnce();
  std::size_t failed_runs = 0;
  for (std::size_t allowed = 0;; ++allowed) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    WriteWholeFile(raw_path, raw_before);
    WriteWholeFile("geodata/isa.geojson", geojson_before);
    script_ = EngineScript();
    std::optional<tesk::test::RefusedAllocations> shortage;
    script_.answer = [&](const TileKey& key) {
      TileLoadResponse answer = LoopIsaAnswer(key, "(h8)", 8);
      shortage.emplace(allowed, 1);
      return answer;
    };
    std::optional<tesk::test::LogCapture> capture(std::in_place);
    LoopRun run;
    bool run_kept = true;
    try {
      run = Run({"loader", "isa", "tile:389114729"});
    } catch (const std::bad_alloc&) {
      // Refused past the loader's work, in the test's own copy of its
      // output: the files still tell.
      run_kept = false;
    }
    ASSERT_TRUE(shortage.has_value());
    const bool refused = shortage->AnyRefused();
    shortage.reset();
    const bool failed = capture->Contains("Tile 389114729 failed: ");
    capture.reset();
    failed_runs += failed ? 1 : 0;
    if (run_kept) {
      EXPECT_EQ(run.exit_code, failed ? 1 : 0);
    }
    if (failed) {
      EXPECT_EQ(ReadWholeFile(raw_path), raw_before);
      EXPECT_EQ(ReadWholeFile("geodata/isa.geojson"), geojson_before);
    } else {
      EXPECT_NE(ReadWholeFile(raw_path), raw_before);
      EXPECT_EQ(GeoJsonIds("geodata/isa.geojson"), json::array({8}));
    }
    EXPECT_EQ(FolderNames("rawdata"), std::vector<std::string>{"389114729-isa.json"});
    EXPECT_EQ(FolderNames("geodata"), std::vector<std::string>{"isa.geojson"});
    if (!refused) {
      EXPECT_FALSE(failed);
      break;
    }
  }
  EXPECT_GT(failed_runs, 0U);
}

// One allocation refused at each point before the engine is made (the
// arguments, the filter, the area, the folder): a shortage, never a refused
// argument. The run throws std::bad_alloc (the program's entry names it) or
// goes on; it never exits 2.
TEST_F(RunLoaderTest, AShortageBeforeTheTilesIsNeverARefusedArgument) {
  const std::vector<std::string> runs[] = {
      {"loader", "isa", "bbox:121.50,25.10,121.53,25.13", "filter:OR(local_id=1,local_id=2);forward_speed_limit>50"},
      {"loader", "isa", "point:121.50673,25.10969"},
      {"loader", "rendering", "tile:389114729"},
  };
  for (const std::vector<std::string>& arguments : runs) {
    std::size_t thrown = 0;
    for (std::size_t allowed = 0;; ++allowed) {
      SCOPED_TRACE(arguments[2] + ", allocations allowed: " + std::to_string(allowed));
      std::optional<tesk::test::RefusedAllocations> shortage;
      bool engine_reached_first = false;
      int code = -1;
      bool threw = false;
      std::ostringstream out;
      std::ostringstream err;
      shortage.emplace(allowed, 1);
      try {
        code = RunLoader(
            arguments,
            [&](const UlvoEngineSettings&) -> std::unique_ptr<AbstractMapEngine> {
              engine_reached_first = !shortage->AnyRefused();
              return std::make_unique<ScriptedEngine>(script_);
            },
            out, err);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      shortage.reset();
      thrown += threw ? 1 : 0;
      EXPECT_NE(code, 2) << err.str();
      if (engine_reached_first) {
        break;
      }
    }
    EXPECT_GT(thrown, 0U);
  }
}

// A run whose memory stays short from its tile's answer on still lets go of
// the filter's tree (and the rest of its state) without ending the process.
TEST_F(RunLoaderTest, TheFilterIsLetGoWhileMemoryIsStillShort) {
  std::optional<tesk::test::RefusedAllocations> shortage;
  script_.answer = [&shortage](const TileKey& key) {
    TileLoadResponse answer = LoopIsaAnswer(key);
    shortage.emplace(0);
    return answer;
  };
  int code = -1;
  try {
    code = Run({"loader", "isa", "tile:389114729", "filter:OR(local_id=1,AND(local_id=2,urban=false));length<5"})
               .exit_code;
  } catch (const std::bad_alloc&) {
    // The run's own texts could not be kept: the entry names it.
  }
  ASSERT_TRUE(shortage.has_value() && shortage->AnyRefused());
  shortage.reset();
  EXPECT_NE(code, 0);
  EXPECT_FALSE(std::filesystem::exists("rawdata/389114729-isa.json"));
}

// The names in `folder` that are no output of the loader's: a temporary
// file left behind shows here.
std::vector<std::string> LeftOvers(const std::string& folder) {
  std::vector<std::string> names = FolderNames(folder);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) {
                               return name == "isa.geojson" ||
                                      (name.size() > 9 && name.substr(name.size() - 9) == "-isa.json");
                             }),
              names.end());
  return names;
}

// The sample box's tiles in the order a box run loads them.
const std::vector<std::string> kBoxTiles = {"389114729", "389114732", "389114731", "389114734"};

// A directory stands where a tile's raw file goes, so its raw file cannot be
// put in place: the tile fails with the system's reason and its features
// stay out of the GeoJSON file, whether the folder is fresh or holds an
// earlier run's GeoJSON file (kept byte for byte), and a box run goes on.
TEST_F(RunLoaderTest, ATileWhoseRawFileCannotBePutInPlaceAddsNothingToTheGeoJson) {
  struct Case {
    const char* name;
    std::string area;
    bool earlier_geojson;
    std::string blocked;  // the tile whose raw file's name is a directory
    int exit_code;
  };
  const Case cases[] = {
      {"single tile, fresh", "tile:389114729", false, "389114729", 1},
      {"single tile over an earlier GeoJSON file", "tile:389114729", true, "389114729", 1},
      {"a box's second tile", "bbox:121.50,25.10,121.53,25.13", false, kBoxTiles[1], 0},
  };
  const std::string earlier = R"({"features":[{"properties":{"local_id":1}}],"type":"x"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("geodata");
    std::filesystem::remove_all("rawdata");
    std::filesystem::create_directories("rawdata/" + c.blocked + "-isa.json");
    if (c.earlier_geojson) {
      std::filesystem::create_directory("geodata");
      WriteWholeFile("geodata/isa.geojson", earlier);
    }
    script_ = EngineScript();
    script_.answer = [this](const TileKey& key) {
      return LoopIsaAnswer(key, "(h8)", static_cast<std::uint32_t>(script_.keys.size()));
    };
    std::optional<tesk::test::LogCapture> capture(std::in_place);
    const LoopRun run = Run({"loader", "isa", c.area});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_TRUE(capture->Contains("Tile " + c.blocked + " failed: the file could not be written: ./rawdata/" +
                                  c.blocked + "-isa.json: Is a directory"));
    json loaded = json::array();
    for (std::size_t i = 0; i < script_.keys.size(); ++i) {
      const std::string id = script_.keys[i].ToTileId();
      EXPECT_EQ(capture->Contains("Tile " + id + " failed: "), id == c.blocked) << id;
      if (id != c.blocked) {
        loaded.push_back(i + 1);
        EXPECT_TRUE(std::filesystem::is_regular_file("rawdata/" + id + "-isa.json")) << id;
      }
    }
    capture.reset();
    EXPECT_TRUE(std::filesystem::is_directory("rawdata/" + c.blocked + "-isa.json"));
    if (!loaded.empty()) {
      EXPECT_EQ(GeoJsonIds("geodata/isa.geojson"), loaded);
    } else if (c.earlier_geojson) {
      EXPECT_EQ(ReadWholeFile("geodata/isa.geojson"), earlier);
    } else {
      EXPECT_FALSE(std::filesystem::exists("geodata/isa.geojson"));
    }
    EXPECT_EQ(LeftOvers("geodata"), std::vector<std::string>{});
    EXPECT_EQ(LeftOvers("rawdata"), std::vector<std::string>{});
  }
}

// The files of a folder, name and bytes.
std::map<std::string, std::string> FolderFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : FolderNames(folder)) {
    files[name] = ReadWholeFile(folder + "/" + name);
  }
  return files;
}

// A box run in which one rename fails with EIO, each of the run's renames
// in turn, in a fresh folder and in one an earlier run filled: a tile is in
// the GeoJSON file and has its new raw file exactly when no "failed" line
// names it; a tile that failed keeps the raw file it had, byte for byte,
// and no temporary file stays behind.
TEST_F(RunLoaderTest, ARenameRefusedAtAnyPointOfABoxRunKeepsTheLinesAndTheFilesAgreeing) {
  for (const bool warm : {false, true}) {
    std::filesystem::remove_all("geodata");
    std::filesystem::remove_all("rawdata");
    if (warm) {
      script_ = EngineScript();
      script_.answer = [this](const TileKey& key) {
        return LoopIsaAnswer(key, "(h8)", static_cast<std::uint32_t>(script_.keys.size()));
      };
      ASSERT_EQ(Run({"loader", "isa", "bbox:121.50,25.10,121.53,25.13"}).exit_code, 0);
    }
    const std::map<std::string, std::string> raw_before = FolderFiles("rawdata");
    const std::map<std::string, std::string> geo_before = FolderFiles("geodata");
    std::size_t failed_runs = 0;
    for (int refused = 1;; ++refused) {
      SCOPED_TRACE(std::string(warm ? "warm" : "fresh") + ", rename refused: " + std::to_string(refused));
      std::filesystem::remove_all("geodata");
      std::filesystem::remove_all("rawdata");
      for (const auto& [folder, files] : {std::pair{"rawdata", &raw_before}, std::pair{"geodata", &geo_before}}) {
        std::filesystem::create_directory(folder);
        for (const auto& [name, bytes] : *files) {
          WriteWholeFile(std::string(folder) + "/" + name, bytes);
        }
      }
      script_ = EngineScript();
      // Ids of their own, so that a tile's new files show apart from its
      // earlier ones.
      script_.answer = [this](const TileKey& key) {
        return LoopIsaAnswer(key, "(h8)", static_cast<std::uint32_t>(100 + script_.keys.size()));
      };
      std::optional<tesk::test::LogCapture> capture(std::in_place);
      std::optional<sorv::maps::ulvo::test::RefusedRenames> refusal(std::in_place, std::set<int>{refused});
      const LoopRun run = Run({"loader", "isa", "bbox:121.50,25.10,121.53,25.13"});
      const bool any_refused = refusal->Refused() > 0;
      refusal.reset();
      ASSERT_EQ(script_.keys.size(), kBoxTiles.size());
      json loaded = json::array();
      for (std::size_t i = 0; i < kBoxTiles.size(); ++i) {
        const std::string name = kBoxTiles[i] + "-isa.json";
        const std::string path = "rawdata/" + name;
        if (capture->Contains("Tile " + kBoxTiles[i] + " failed: ")) {
          ++failed_runs;
          EXPECT_TRUE(capture->Contains("Input/output error")) << kBoxTiles[i];
          if (warm) {
            EXPECT_EQ(ReadWholeFile(path), raw_before.at(name)) << kBoxTiles[i];
          } else {
            EXPECT_FALSE(std::filesystem::exists(path)) << kBoxTiles[i];
          }
        } else {
          loaded.push_back(101 + i);
          EXPECT_TRUE(std::filesystem::exists(path) && (!warm || ReadWholeFile(path) != raw_before.at(name)))
              << kBoxTiles[i];
        }
      }
      capture.reset();
      EXPECT_EQ(run.exit_code, loaded.empty() ? 1 : 0);
      if (!loaded.empty()) {
        EXPECT_EQ(GeoJsonIds("geodata/isa.geojson"), loaded);
      } else {
        EXPECT_EQ(FolderFiles("geodata"), geo_before);
      }
      EXPECT_EQ(LeftOvers("geodata"), std::vector<std::string>{});
      EXPECT_EQ(LeftOvers("rawdata"), std::vector<std::string>{});
      if (!any_refused) {
        EXPECT_TRUE(loaded.size() == kBoxTiles.size());
        break;
      }
    }
    EXPECT_GT(failed_runs, 0U);
  }
}

// Two renames in a row fail, each pair of a single tile's renames in turn,
// over an earlier run's files: a tile said failed either leaves both files
// as they were, or a line says which file is left as what, and the earlier
// raw file is where that line says.
TEST_F(RunLoaderTest, TwoRenamesRefusedInARowSayWhichFileIsLeftAsWhat) {
  const std::string raw_path = "./rawdata/389114729-isa.json";
  const auto [raw_before, geojson_before] = LoadTheTileOnce();
  std::size_t left_lines = 0;
  for (int first = 1;; ++first) {
    SCOPED_TRACE("renames refused: " + std::to_string(first) + " and the next");
    for (const std::string& name : FolderNames("rawdata")) {
      std::filesystem::remove("rawdata/" + name);
    }
    WriteWholeFile(raw_path, raw_before);
    WriteWholeFile("geodata/isa.geojson", geojson_before);
    script_ = EngineScript();
    script_.answer = [](const TileKey& key) { return LoopIsaAnswer(key, "(h8)", 8); };
    std::optional<tesk::test::LogCapture> capture(std::in_place);
    std::optional<sorv::maps::ulvo::test::RefusedRenames> refusal(std::in_place, std::set<int>{first, first + 1});
    const LoopRun run = Run({"loader", "isa", "tile:389114729"});
    const bool any_refused = refusal->Refused() > 0;
    refusal.reset();
    const bool failed = capture->Contains("Tile 389114729 failed: ");
    EXPECT_EQ(run.exit_code, failed ? 1 : 0);
    const std::vector<std::string> lines = capture->Lines();
    capture.reset();
    const auto left = std::find_if(lines.begin(), lines.end(), [&raw_path](const std::string& line) {
      return line.find("[ERROR] ULVOLoader - Tile 389114729: ") != std::string::npos &&
             line.find(raw_path) != std::string::npos;
    });
    if (left != lines.end()) {
      ++left_lines;
      EXPECT_TRUE(failed);
      // "... left as <aside>, which the next run in this folder removes"
      const std::size_t at = left->find(" left as ");
      ASSERT_NE(at, std::string::npos) << *left;
      const std::size_t end = left->find(", which", at);
      const std::string aside = left->substr(at + 9, end - at - 9);
      EXPECT_EQ(ReadWholeFile(aside), raw_before) << *left;
      const bool holds_new = left->find("it holds this tile's raw data") != std::string::npos;
      if (holds_new) {
        EXPECT_NE(ReadWholeFile(raw_path), raw_before) << *left;
      } else {
        EXPECT_FALSE(std::filesystem::exists(raw_path)) << *left;
      }
      EXPECT_EQ(ReadWholeFile("geodata/isa.geojson"), geojson_before);
    } else if (failed) {
      EXPECT_EQ(ReadWholeFile(raw_path), raw_before);
      EXPECT_EQ(ReadWholeFile("geodata/isa.geojson"), geojson_before);
      EXPECT_EQ(LeftOvers("rawdata"), std::vector<std::string>{});
    } else {
      EXPECT_EQ(GeoJsonIds("geodata/isa.geojson"), json::array({8}));
    }
    EXPECT_EQ(LeftOvers("geodata"), std::vector<std::string>{});
    if (!any_refused) {
      EXPECT_FALSE(failed);
      break;
    }
  }
  EXPECT_GT(left_lines, 0U);
}

// Memory runs out at each allocation in turn from the engine's making on,
// in a run with a filter, until the first tile's load is reached: the run
// fails its tile (exit 1) or throws std::bad_alloc, whose line the
// program's entry writes (exit 1); it never ends the process, and it
// leaves no file.
TEST_F(RunLoaderTest, AShortageBetweenTheEngineAndTheFirstTileEndsTheRunWithExitOne) {
  std::size_t thrown = 0;
  for (std::size_t allowed = 0;; ++allowed) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    std::optional<tesk::test::RefusedAllocations> shortage;
    bool tile_reached_whole = false;
    script_ = EngineScript();
    script_.answer = [&](const TileKey& key) {
      tile_reached_whole = !shortage->AnyRefused();
      shortage.reset();
      return LoopIsaAnswer(key);
    };
    std::ostringstream out;
    std::ostringstream err;
    int code = -1;
    try {
      code = RunLoader(
          {"loader", "isa", "tile:389114729", "filter:OR(local_id=1,AND(local_id=2,urban=false));length<5"},
          [&](const UlvoEngineSettings&) -> std::unique_ptr<AbstractMapEngine> {
            auto engine = std::make_unique<ScriptedEngine>(script_);
            shortage.emplace(allowed);
            return engine;
          },
          out, err);
    } catch (const std::bad_alloc&) {
      ++thrown;
      code = 1;
    }
    shortage.reset();
    if (tile_reached_whole) {
      EXPECT_EQ(code, 0);
      break;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(LeftOvers("rawdata"), std::vector<std::string>{});
    EXPECT_EQ(FolderNames("geodata"), std::vector<std::string>{});
  }
  EXPECT_GT(thrown, 0U);
}

}  // namespace
