#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/TempDirectory.h"
#include "tools/loader/GeoJsonAppender.h"
#include "tools/loader/GeoJsonWriter.h"
#include "tools/loader/ReplaceFile.h"
#include "tools/loader/tests/LoaderTestSupport.h"

namespace {

using nlohmann::json;
using sorv::maps::ulvo::GeoJsonAppender;
using sorv::maps::ulvo::ReplaceFile;
using sorv::maps::ulvo::ReplaceFileResult;
using sorv::maps::ulvo::WriteGeoJson;
using sorv::maps::ulvo::test::ReadWholeFile;
using sorv::maps::ulvo::test::WriteWholeFile;

json AppenderTile(const std::string& features) {
  return json{{"type", "FeatureCollection"}, {"features", json::parse(features)}};
}

// The file a write gives when it reads and parses the whole previous file:
// its first JSON value grown by the tile's features, dumped whole.
std::string WholeDocumentText(const std::string& previous, const json& tile, bool overwrite) {
  json output = json{{"type", "FeatureCollection"}, {"features", json::array()}};
  if (!overwrite) {
    std::istringstream in(previous);
    in >> output;
  }
  for (const json& feature : tile["features"]) {
    output["features"].push_back(feature);
  }
  return output.dump(4, ' ', false, json::error_handler_t::strict);
}

void OverwriteInPlace(const std::string& path, std::size_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct AppendCase {
  const char* name;
  // A file someone else wrote before the first tile, which then appends;
  // nullptr: the first tile starts the file anew.
  const char* start;
  std::vector<std::string> tiles;  // each tile's "features" array
};

TEST(GeoJsonAppenderTest, AppendingTileByTileGivesTheWholeDocumentDump) {
  const AppendCase cases[] = {
      {"empty tiles", nullptr, {"[]", "[]", R"([{"type":"Feature"}])", "[]", R"([{"type":"Feature","id":2}])"}},
      {"one feature",
       nullptr,
       {R"([{"type":"Feature","properties":{"speed":50}}])", R"([{"type":"Feature","properties":{"speed":50}}])"}},
      {"nested properties",
       nullptr,
       {R"([{"type":"Feature","geometry":{"type":"LineString","coordinates":[[121.5,25.1],[121.6,25.2]]},
            "properties":{"a":{"b":{"c":[1,{"d":[]},{}],"e":null},"f":true},"z":[]}}])",
        R"([{}, [], [[]], [{"x":[{"y":{}}]}], null, "text", 3])"}},
      {"unicode names",
       nullptr,
       {"[]",
        R"([{"properties":{"name":"Straße","名前":"台北市 😀"}}])",
        R"([{"properties":{"name":"quote \" backslash \\ tab \t line \n control \u0001 \u2028 \u00e9"}}])"}},
      {"numbers that round-trip",
       nullptr,
       {R"([{"n":[0.1,-0.0,1e300,5e-324,1.7976931348623157e308,2.5e-7,3.0]}])",
        R"([{"n":[18446744073709551615,-9223372036854775808,123456789012345678,0,-1]}, 1e-320, 0.30000000000000004])"}},
      {"other members kept",
       R"({"bbox":[1,2,3,4],"features":[],"name":"kept","type":"FeatureCollection","zz":[[1]]} trailing text)",
       {R"([{"id":1}])", "[]", R"([{"id":2}, {"id":3}])"}},
      {"other members around a filled array",
       R"({"bbox":[],"features":[{"id":0}],"type":"FeatureCollection","zz":{"features":[]}})",
       {R"([{"id":1}])", R"([{"id":2}])"}},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.name);
    tesk::test::TempDirectory folder;
    // Through the writer, and through an appender of its own that tells
    // whether it appended without parsing.
    const std::string writer_path = folder.Join("writer.geojson");
    const std::string appender_path = folder.Join("appender.geojson");
    GeoJsonAppender appender;
    std::string expected = c.start == nullptr ? "" : c.start;
    if (c.start != nullptr) {
      WriteWholeFile(writer_path, c.start);
    }
    for (std::size_t i = 0; i < c.tiles.size(); ++i) {
      SCOPED_TRACE("tile " + std::to_string(i));
      const json tile = AppenderTile(c.tiles[i]);
      const bool overwrite = i == 0 && c.start == nullptr;
      expected = WholeDocumentText(expected, tile, overwrite);
      WriteGeoJson(writer_path, tile, overwrite, json::array());
      EXPECT_EQ(ReadWholeFile(writer_path), expected);
      if (i == 0) {
        ASSERT_EQ(ReplaceFile(appender_path, expected), ReplaceFileResult::kReplaced);
        appender.Remember(appender_path, expected);
      } else {
        EXPECT_EQ(appender.Append(appender_path, [&] { return tile["features"]; }), ReplaceFileResult::kReplaced);
        EXPECT_EQ(ReadWholeFile(appender_path), expected);
      }
    }
  }
}

struct ChangeCase {
  const char* name;
  std::function<void(const std::string& path, const std::string& text)> change;
  const char* error_start;  // nullptr: the append succeeds
};

TEST(GeoJsonAppenderTest, AFileChangedBySomeoneElseIsReadAndParsed) {
  const ChangeCase cases[] = {
      {"rewritten with other members and trailing text",
       [](const std::string& path, const std::string&) {
         WriteWholeFile(path, R"({"features":[{"id":1}],"name":"other","type":"FeatureCollection"} and more)");
       },
       nullptr},
      {"a value edited in place, size and closing bytes kept",
       [](const std::string& path, const std::string& text) {
         OverwriteInPlace(path, text.find("\"speed\": 1") + 9, "7");
       },
       nullptr},
      {"its start garbled in place, size and closing bytes kept",
       [](const std::string& path, const std::string&) { OverwriteInPlace(path, 0, "x"); },
       "Failed to parse existing GeoJSON: "},
      {"replaced by a copy of the same bytes",
       [](const std::string& path, const std::string& text) {
         std::filesystem::remove(path);
         WriteWholeFile(path, text);
       },
       nullptr},
      {"removed", [](const std::string& path, const std::string&) { std::filesystem::remove(path); },
       "Failed to open existing GeoJSON file: "},
  };
  const json first = AppenderTile(R"([{"properties":{"speed":1}}])");
  const json second = AppenderTile(R"([{"properties":{"speed":2}}])");
  const json third = AppenderTile(R"([{"properties":{"speed":3}}])");
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    tesk::test::TempDirectory folder;
    const std::string path = folder.Join("isa.geojson");
    WriteGeoJson(path, first, true, json::array());
    WriteGeoJson(path, second, false, json::array());
    const std::string written = ReadWholeFile(path);
    GeoJsonAppender appender;
    appender.Remember(path, written);

    c.change(path, written);
    const std::string changed = ReadWholeFile(path);
    EXPECT_EQ(appender.Append(path,
                              [] {
                                ADD_FAILURE() << "features asked for a file that changed";
                                return json::array();
                              }),
              std::nullopt);
    if (c.error_start == nullptr) {
      WriteGeoJson(path, third, false, json::array());
      EXPECT_EQ(ReadWholeFile(path), WholeDocumentText(changed, third, false));
      continue;
    }
    try {
      WriteGeoJson(path, third, false, json::array());
      ADD_FAILURE() << "the append must fail";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.error_start, 0), 0U) << error.what();
    }
    EXPECT_EQ(ReadWholeFile(path), changed);
  }
}

TEST(GeoJsonAppenderTest, TextThatIsNotUtf8FailsBeforeTheFileChanges) {
  tesk::test::TempDirectory folder;
  const std::string path = folder.Join("data.geojson");
  WriteGeoJson(path, AppenderTile(R"([{"id":1}])"), true, json::array());
  const std::string before = ReadWholeFile(path);
  json bad = AppenderTile("[]");
  bad["features"].push_back({{"name", "\xff"}});
  EXPECT_THROW(WriteGeoJson(path, bad, false, json::array()), json::type_error);
  EXPECT_EQ(ReadWholeFile(path), before);
  // The file is still the one written last, and appends go on.
  const json next = AppenderTile(R"([{"id":2}])");
  WriteGeoJson(path, next, false, json::array());
  EXPECT_EQ(ReadWholeFile(path), WholeDocumentText(before, next, false));
}

}  // namespace
