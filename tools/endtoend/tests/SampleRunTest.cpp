#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ChildProgram.h"
#include "tests/support/TempDirectory.h"

namespace tesk::endtoend {
namespace {

using nlohmann::json;

// The four sample tiles of the box the run loads, in degrees.
constexpr double kWest = 121.48681640625;
constexpr double kEast = 121.53076171875;
constexpr double kSouth = 25.0927734375;
constexpr double kNorth = 25.13671875;
constexpr const char* kSampleTiles[] = {"389114729", "389114732", "389114731", "389114734"};

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> TextLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream text(ReadText(path));
  for (std::string line; std::getline(text, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Runs `arguments` with standard output and error into `output_path`; the
// exit code, or -1.
int RunProgram(const std::vector<std::string>& arguments, const std::string& output_path) {
  test::ChildProgram program;
  program.arguments = arguments;
  program.output_path = output_path;
  return test::RunChild(program);
}

bool HasProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    if (std::filesystem::exists(std::string(folder) + name)) {
      return true;
    }
  }
  return false;
}

// How many GeoJSON features the sample's builder wrote for `group` at the
// loaded version: foreign and own segments for "isa", roads for
// "rendering", over the four tiles.
std::size_t ExpectedFeatures(const json& counts, const std::string& group) {
  std::size_t total = 0;
  for (const auto& [tile, layers] : counts.at("versions").at("180").at(group).items()) {
    if (group == "isa") {
      total += layers.value("IsaSegment", 0u) + layers.value("IsaForeignSegment", 0u);
    } else {
      total += layers.value("Road", 0u);
    }
  }
  return total;
}

// The main command's run steps against this build, once for the suite, in a
// fresh work folder and profile.
class SampleRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = std::make_unique<test::TempDirectory>();
    exit_code_ = RunProgram({"bash", TESK_SOURCE_DIR "/scripts/run-sample.sh", "--build", TESK_BUILD_DIR, "--work",
                             Work(""), "--scratch", Scratch("")},
                            temp_->Join("run.txt"));
  }

  static void TearDownTestSuite() { temp_.reset(); }

  void SetUp() override {
    ASSERT_EQ(exit_code_, 0) << ReadText(temp_->Join("run.txt")) << "\n--- service log:\n"
                             << ReadText(Scratch("localplatform.log"));
  }

  static std::string Work(const std::string& relative) { return temp_->Join("work/" + relative); }
  static std::string Scratch(const std::string& relative) { return temp_->Join("scratch/" + relative); }
  static json SampleCounts() { return json::parse(ReadText(TESK_BUILD_DIR "/samplecatalog/features.json")); }

  static std::unique_ptr<test::TempDirectory> temp_;
  static int exit_code_;
};

std::unique_ptr<test::TempDirectory> SampleRunTest::temp_;
int SampleRunTest::exit_code_ = -1;

TEST_F(SampleRunTest, LoadsEveryTileOverLoopbackWithBearerTokens) {
  for (const std::string group : {"isa", "rendering"}) {
    const std::string log = ReadText(Scratch("loader-" + group + ".log"));
    EXPECT_EQ(log.find("Error in load tile."), std::string::npos) << group << ":\n" << log;
    std::size_t sends = 0;
    const std::regex send("Send request, url=([^,]*),");
    for (const std::string& line : TextLines(Scratch("loader-" + group + ".log"))) {
      std::smatch match;
      if (std::regex_search(line, match, send)) {
        ++sends;
        EXPECT_EQ(match[1].str().rfind("http://127.0.0.1:", 0), 0u) << line;
      }
    }
    EXPECT_GT(sends, 0u) << group;
  }

  std::size_t data_requests = 0;
  for (const std::string& line : TextLines(Scratch("localplatform.log"))) {
    if (line.rfind("localplatform:", 0) == 0) {
      continue;
    }
    // Signing in is the one route that goes without a bearer token.
    if (line.rfind("POST /oauth2/token ", 0) == 0) {
      EXPECT_NE(line.find(" 200 "), std::string::npos) << line;
      continue;
    }
    ++data_requests;
    EXPECT_NE(line.find(" bearer=yes"), std::string::npos) << line;
    EXPECT_EQ(line.find(" 401 "), std::string::npos) << line;
  }
  EXPECT_GT(data_requests, 0u);
}

TEST_F(SampleRunTest, GeoJsonHoldsTheSampleLineStringsInsideTheTiles) {
  const json counts = SampleCounts();
  for (const auto& [group, file] : {std::pair<std::string, std::string>{"isa", "isa.geojson"}, {"rendering", "data.geojson"}}) {
    SCOPED_TRACE(file);
    const json collection = json::parse(ReadText(Work("geodata/" + file)));
    EXPECT_EQ(collection.at("type"), "FeatureCollection");
    const json& features = collection.at("features");
    EXPECT_EQ(features.size(), ExpectedFeatures(counts, group));
    for (const json& feature : features) {
      ASSERT_EQ(feature.at("geometry").at("type"), "LineString") << feature.dump();
      const json& coordinates = feature.at("geometry").at("coordinates");
      EXPECT_GE(coordinates.size(), 2u) << feature.dump();
      for (const json& point : coordinates) {
        const double lon = point.at(0).get<double>();
        const double lat = point.at(1).get<double>();
        EXPECT_TRUE(lon >= kWest && lon <= kEast && lat >= kSouth && lat <= kNorth) << point.dump();
      }
    }
  }
}

TEST_F(SampleRunTest, OgrinfoOpensBothFiles) {
  if (!HasProgram("ogrinfo")) {
    GTEST_SKIP() << "ogrinfo is not installed (Debian package gdal-bin: bash scripts/install-deps.sh --tests)";
  }
  const json counts = SampleCounts();
  for (const auto& [group, file] : {std::pair<std::string, std::string>{"isa", "isa.geojson"}, {"rendering", "data.geojson"}}) {
    const std::string report = temp_->Join("ogrinfo-" + group + ".txt");
    ASSERT_EQ(RunProgram({"ogrinfo", "-ro", "-al", "-so", Work("geodata/" + file)}, report), 0) << ReadText(report);
    const std::string text = ReadText(report);
    EXPECT_NE(text.find("Geometry: Line String"), std::string::npos) << text;
    EXPECT_NE(text.find("Feature Count: " + std::to_string(ExpectedFeatures(counts, group)) + "\n"), std::string::npos)
        << text;
  }
}

TEST_F(SampleRunTest, WritesOneRawFilePerTileAndGroup) {
  std::vector<std::string> expected;
  for (const std::string group : {"isa", "rendering"}) {
    for (const char* tile : kSampleTiles) {
      expected.push_back(std::string(tile) + "-" + group + ".json");
    }
  }
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(Work("rawdata"))) {
    written.push_back(entry.path().filename().string());
  }
  std::sort(expected.begin(), expected.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, expected);
  for (const std::string& name : written) {
    EXPECT_TRUE(json::accept(ReadText(Work("rawdata/" + name)))) << name;
  }
}

}  // namespace
}  // namespace tesk::endtoend
