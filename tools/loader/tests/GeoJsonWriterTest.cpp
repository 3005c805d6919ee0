/*
 * Checks that WriteGeoJson leaves either a complete new file or the earlier one untouched, and
 * that PrintRoutingTotalLength prints a sum or an error line. The tests build small collections in
 * memory, write them into a temporary folder and compare the text or JSON read back. Failures are
 * provoked through bad input, absent folders, a file size limit and refused allocations. Those
 * limits act through scoped objects, so set-up and checks stay outside their blocks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/RefusedAllocations.h"
#include "tests/support/TempDirectory.h"
#include "tools/loader/FeatureFilter.h"
#include "tools/loader/GeoJsonWriter.h"
#include "tools/loader/tests/FileSizeLimit.h"
#include "tools/loader/tests/LoaderTestSupport.h"

namespace {

using nlohmann::json;
using sorv::maps::ulvo::PrintRoutingTotalLength;
using sorv::maps::ulvo::WriteGeoJson;
using sorv::maps::ulvo::test::ReadWholeFile;
using sorv::maps::ulvo::test::ScopedFileSizeLimit;
using sorv::maps::ulvo::test::ScopedWorkingDirectory;
using sorv::maps::ulvo::test::WriteWholeFile;

// One feature per speed, in list order. The array is created explicitly so that an empty list
// gives an empty array and not null. The ß in the name gives the UTF-8 check something to find.
json WriterCollection(std::initializer_list<int> speeds) {
  json features = json::array();
  for (const int speed : speeds) {
    features.push_back({{"type", "Feature"}, {"properties", {{"speed", speed}, {"name", "Straße"}}}});
  }
  return json{{"type", "FeatureCollection"}, {"features", features}};
}

json SpeedFilter(const std::string& text) {
  return json::array({sorv::maps::ulvo::FilterNodeToJson(sorv::maps::ulvo::ParseFilterExpression(text))});
}

// Only std::runtime_error is turned into text here; a nlohmann exception is not derived from it
// and would escape into the test.
std::string WriterErrorOf(const std::string& path, bool overwrite) {
  try {
    WriteGeoJson(path, WriterCollection({1}), overwrite, json::array());
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

// Neither 10 nor 20 passes speed>50, yet the file must still be a valid collection. The exact text
// also fixes the four-space indent, the sorted keys and the absence of a final newline.
TEST(GeoJsonWriterTest, OverwriteWithEveryFeatureFilteredOut) {
  tesk::test::TempDirectory folder;
  const std::string path = folder.Join("isa.geojson");
  // Longer than the result, so a tail left by writing in place without truncation would break the
  // comparison.
  WriteWholeFile(path, "old content that is longer than the new one");
  WriteGeoJson(path, WriterCollection({10, 20}), true, SpeedFilter("speed>50"));
  EXPECT_EQ(ReadWholeFile(path), "{\n    \"features\": [],\n    \"type\": \"FeatureCollection\"\n}");
}

// Three writes in a row: the filter lets 60 through and drops 10, the first append adds 70 and 80,
// the second adds 70 again. The result is 60, 70, 80, 70, so an append keeps order and does not
// merge duplicates.
TEST(GeoJsonWriterTest, AppendKeepsOldFeaturesOtherMembersAndUtf8) {
  tesk::test::TempDirectory folder;
  const std::string path = folder.Join("data.geojson");
  WriteGeoJson(path, WriterCollection({60, 10}), true, SpeedFilter("speed>50"));
  json existing = json::parse(ReadWholeFile(path));
  existing["name"] = "kept";
  // Text after the closing brace must not make the append fail: the first JSON value is taken and
  // the rest is gone after the rewrite.
  WriteWholeFile(path, existing.dump() + " trailing text");
  WriteGeoJson(path, WriterCollection({70, 80}), false, json::array());
  WriteGeoJson(path, WriterCollection({70}), false, json::array());

  const std::string text = ReadWholeFile(path);
  EXPECT_NE(text.find("Straße"), std::string::npos);
  EXPECT_EQ(text.find("trailing"), std::string::npos);
  const json written = json::parse(text);
  EXPECT_EQ(written["name"], "kept");
  ASSERT_EQ(written["features"].size(), 4U);
  EXPECT_EQ(written["features"][0]["properties"]["speed"], 60);
  EXPECT_EQ(written["features"][1]["properties"]["speed"], 70);
  EXPECT_EQ(written["features"][3]["properties"]["speed"], 70);
}

TEST(GeoJsonWriterTest, AppendFailuresAndTheirMessages) {
  tesk::test::TempDirectory folder;
  // Declared after the folder, so it is destroyed first and the process leaves the directory
  // before the folder object goes.
  ScopedWorkingDirectory inside(folder.Path());
  std::filesystem::create_directory("geodata");
  EXPECT_EQ(WriterErrorOf("./geodata/isa.geojson", false),
            "Failed to open existing GeoJSON file: ./geodata/isa.geojson: No such file or directory");

  struct Case {
    const char* content;
    const char* message_start;
  };
  const Case cases[] = {
      {R"({"features":{}})", "Existing GeoJSON does not contain a valid 'features' array"},
      {R"([{"features":[]}])", "Existing GeoJSON does not contain a valid 'features' array"},
      {R"({"type":"FeatureCollection"})", "Existing GeoJSON does not contain a valid 'features' array"},
      {"{\"features\": [", "Failed to parse existing GeoJSON: [json.exception.parse_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    WriteWholeFile("./geodata/isa.geojson", c.content);
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with the expected text.
    EXPECT_EQ(WriterErrorOf("./geodata/isa.geojson", false).rfind(c.message_start, 0), 0U);
    EXPECT_EQ(ReadWholeFile("./geodata/isa.geojson"), c.content);
  }
  EXPECT_EQ(WriterErrorOf("./missing/isa.geojson", true),
            "Failed to open GeoJSON file for writing: ./missing/isa.geojson: No such file or directory");
}

TEST(GeoJsonWriterTest, FailedWriteLeavesThePreviousFileWhole) {
  tesk::test::TempDirectory folder;
  const std::string path = folder.Join("isa.geojson");
  WriteGeoJson(path, WriterCollection({1, 2}), true, json::array());
  const std::string before = ReadWholeFile(path);

  json many = WriterCollection({});
  for (int i = 0; i < 2000; ++i) {
    many["features"].push_back(WriterCollection({i})["features"][0]);
  }
  {
    // Room for the old content plus 100 bytes, far less than 2000 more features need, so the write
    // breaks off partway. The block ends the limit before the file is read back.
    ScopedFileSizeLimit limit(before.size() + 100);
    try {
      WriteGeoJson(path, many, false, json::array());
      ADD_FAILURE() << "the write past the limit must fail";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "Failed to write GeoJSON to file: " + path + ": File too large");
    }
  }
  EXPECT_EQ(ReadWholeFile(path), before);
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);

  // Text that is not UTF-8 fails before anything is written.
  json bad = WriterCollection({});
  // The bytes 0xff and 0xfe never occur in UTF-8, and nlohmann's dump throws type_error on them in
  // its default strict mode. The writer lets that type through unwrapped.
  bad["features"].push_back({{"properties", {{"name", "\xff\xfe"}}}});
  EXPECT_THROW(WriteGeoJson(path, bad, false, json::array()), json::type_error);
  EXPECT_EQ(ReadWholeFile(path), before);
}

// Only features with a length count: 10 + 2.5 = 12.5, while a feature without properties and the
// bare 7 add nothing. No features array or a null document totals 0, but a length of the wrong
// type, an array at the top or a second value after the first is an error.
TEST(GeoJsonWriterTest, RoutingTotalLength) {
  tesk::test::TempDirectory folder;
  const std::string path = folder.Join("routing.geojson");
  struct Case {
    const char* content;  // nullptr: no file
    const char* out;
    const char* err_start;
  };
  const Case cases[] = {
      {R"({"features":[{"properties":{"length":10}},{"properties":{"length":2.5}},{"type":"Feature"},7]})",
       "Total length: 12.5\n", ""},
      {R"({"type":"FeatureCollection"})", "Total length: 0\n", ""},
      {"null", "Total length: 0\n", ""},
      {R"({"features":[{"properties":{"length":"long"}}]})", "", "Error: [json.exception.type_error.302] type must be number, but is string"},
      {"[1]", "", "Error: "},
      {"{} {}", "", "Error: "},
      {nullptr, "", ""},  // a run that wrote no routing file has no total and no error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content == nullptr ? "no file" : c.content);
    // Each case starts without the file; otherwise the nullptr case would read what the case
    // before it wrote.
    std::filesystem::remove(path);
    if (c.content != nullptr) {
      WriteWholeFile(path, c.content);
    }
    std::ostringstream out;
    std::ostringstream err;
    PrintRoutingTotalLength(path, out, err);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str().rfind(c.err_start, 0), 0U) << err.str();
    // An empty prefix matches any text, so the check above cannot prove that no error was printed;
    // this one does.
    EXPECT_EQ(err.str().empty(), std::string(c.err_start).empty());
  }
  // A file that is there but does not read still says so.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  std::ostringstream out;
  std::ostringstream err;
  PrintRoutingTotalLength(path, out, err);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str().rfind("Error: ", 0), 0U) << err.str();
}

// The total is the box run's last summary: memory that is refused for it
// (the file there or not, its default path or another) never throws, so the
// run's exit code stays that of its tiles.
TEST(GeoJsonWriterTest, RoutingTotalLengthNeverThrowsOutOfMemory) {
  tesk::test::TempDirectory folder;
  const ScopedWorkingDirectory inside(folder.Path());
  const std::string path = folder.Join("routing.geojson");
  std::filesystem::create_directory("geodata");
  for (const bool file_there : {false, true}) {
    SCOPED_TRACE(file_there ? "a routing file" : "no routing file");
    if (file_there) {
      WriteWholeFile(path, R"({"features":[{"properties":{"length":10}}]})");
      WriteWholeFile("geodata/routing.geojson", R"({"features":[{"properties":{"length":10}}]})");
    }
    std::ostringstream out;
    std::ostringstream err;
    {
      // With 0 allowed, the very first allocation is refused. The path and the streams are built
      // before this line, so only the calls' own allocations are hit.
      const tesk::test::RefusedAllocations none(0);
      EXPECT_NO_THROW(PrintRoutingTotalLength(out, err));
      EXPECT_NO_THROW(PrintRoutingTotalLength(path, out, err));
    }
    EXPECT_EQ(out.str(), "");
  }
}

// Memory refused at each allocation of the total in turn, over a file whose
// parse builds nested values: the parse's half-built document is let go
// without allocating, so each point prints the total or says out of memory,
// and none ends the process.
TEST(GeoJsonWriterTest, RoutingTotalLengthAtEachRefusedAllocation) {
  tesk::test::TempDirectory folder;
  const std::string path = folder.Join("routing.geojson");
  // Lengths 1 to 20 add up to 20 * 21 / 2 = 210, the total expected below.
  json features = json::array();
  for (int i = 1; i <= 20; ++i) {
    features.push_back({{"type", "Feature"}, {"properties", {{"length", i}, {"name", "road"}}},
                        {"geometry", {{"type", "LineString"}, {"coordinates", {{1.5, 2.5}, {3.5, 4.5}}}}}});
  }
  WriteWholeFile(path, json{{"type", "FeatureCollection"}, {"features", features}}.dump());
  std::size_t out_of_memory = 0;
  // Allows one more allocation each round, so the point of refusal moves through the whole call.
  // The loop ends at the first run in which nothing was refused.
  for (std::size_t allowed = 0;; ++allowed) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    // Room for either line beforehand, as the standard streams need none.
    std::string out_room;
    out_room.reserve(256);
    std::string err_room;
    err_room.reserve(256);
    std::ostringstream out;
    out.str(std::move(out_room));
    std::ostringstream err;
    err.str(std::move(err_room));
    bool refused = false;
    {
      const tesk::test::RefusedAllocations limit(allowed);
      PrintRoutingTotalLength(path, out, err);
      refused = limit.AnyRefused();
    }
    if (out.str() != "Total length: 210\n") {
      EXPECT_EQ(err.str(), "Error: out of memory (std::bad_alloc)\n");
      ++out_of_memory;
    }
    if (!refused) {
      EXPECT_EQ(out.str(), "Total length: 210\n");
      break;
    }
  }
  // More than 20 failing rounds show that the refusals reached beyond the first few steps.
  EXPECT_GT(out_of_memory, 20U);
}

// The features are copied into the file's collection while memory may run
// out at any allocation: each write then throws std::bad_alloc or writes
// the file whole, and never ends the process (what a copy cut short drops
// must not allocate inside a destructor). Both a new file and an append.
TEST(GeoJsonWriterTest, AWriteOutOfMemoryAtAnyAllocationThrowsAndLeavesAWholeFile) {
  tesk::test::TempDirectory folder;
  const std::string path = folder.Join("out.geojson");
  json nested = json::array();
  for (int i = 0; i < 3; ++i) {
    nested.push_back({{"type", "Feature"},
                      {"geometry", {{"type", "LineString"}, {"coordinates", {{121.5, 25.1}, {121.6, 25.2}}}}},
                      {"properties", {{"speed", 30 + i}, {"lanes", {{"count", 2}, {"names", {"a", "b"}}}}}}});
  }
  const json source = {{"type", "FeatureCollection"}, {"features", nested}};
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "a new file" : "an append");
    // Records the two allowed outcomes first: the one-feature file, and the result of the same
    // write with memory to spare.
    WriteGeoJson(path, WriterCollection({1}), true, json::array());
    const std::string before = ReadWholeFile(path);
    WriteGeoJson(path, source, overwrite, json::array());
    const std::string whole = ReadWholeFile(path);
    for (std::size_t allowed = 0;; ++allowed) {
      // Put back each round: an append that succeeded in the round before would otherwise grow the
      // file until it matched neither text.
      WriteGeoJson(path, WriterCollection({1}), true, json::array());
      bool refused = false;
      {
        const tesk::test::RefusedAllocations limit(allowed);
        try {
          WriteGeoJson(path, source, overwrite, json::array());
        } catch (const std::bad_alloc&) {
        }
        refused = limit.AnyRefused();
      }
      const std::string written = ReadWholeFile(path);
      // Either text is accepted, because a refusal may stop the write or be survived by it; a
      // mixture or a truncated file is not.
      EXPECT_TRUE(written == before || written == whole) << "allowed " << allowed << ":\n" << written;
      if (!refused) {
        break;
      }
    }
  }
}

}  // namespace
