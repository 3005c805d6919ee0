#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>

#include <google/protobuf/stubs/logging.h>
#include <nlohmann/json.hpp>

#include "com/varnok/platform/schema/quellan/v1/layers/RoadNameLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentLayer.pb.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedAllocations.h"
#include "tests/support/TempDirectory.h"
#include "tools/loader/CommonDataConverter.h"
#include "tools/loader/tests/FileSizeLimit.h"
#include "tools/loader/tests/LoaderTestSupport.h"

namespace {

using nlohmann::json;
using sorv::maps::ulvo::CommonDataConverter;
using sorv::maps::ulvo::TileLoadResponse;
using sorv::maps::ulvo::TileLoadResult;
using sorv::maps::ulvo::test::DecodedEntry;
using sorv::maps::ulvo::test::EncodedEntry;
using sorv::maps::ulvo::test::MakeEntry;
using sorv::maps::ulvo::test::ReadWholeFile;
using sorv::maps::ulvo::test::ScopedFileSizeLimit;
using sorv::maps::ulvo::test::Successful;
using sorv::maps::ulvo::test::WriteWholeFile;
using tesk::geo::TileKey;
namespace schema_layers = com::varnok::platform::schema::quellan::v1::layers;

const TileKey kRawTile(5238, 13721, 14);

schema_layers::SegmentLayer RawSegments() {
  schema_layers::SegmentLayer segments;
  auto* segment = segments.add_segments();
  segment->set_local_id(7);
  segment->set_meter_length(70);
  return segments;
}

// A layer held by the variant's dynamic alternative.
sorv::maps::ulvo::LayerLoadResponse DynamicEntry(const std::string& name) {
  auto layer = std::make_shared<const ::quellan::decoder::LayerVariant>(
      std::in_place_type<::quellan::decoder::DecodedLayer<google::protobuf::Message>>,
      ::quellan::decoder::DecodedLayer<google::protobuf::Message>{
          std::make_shared<const schema_layers::SegmentLayer>(RawSegments()), nullptr});
  return MakeEntry(name, std::move(layer));
}

TEST(CommonDataConverterTest, WritesDecodedLayersAndSkipsTheRest) {
  tesk::test::TempDirectory folder;
  const std::string path = folder.Join("389114729-isa.json");
  schema_layers::RoadNameLayer bad_text;
  bad_text.add_roads()->add_street_names()->set_full_name("\xff\xfe");
  const TileLoadResult entries = {
      DecodedEntry("IsaSegment", RawSegments()),       // 0
      EncodedEntry("IsaNode"),                         // 1 skipped
      MakeEntry("IsaSegmentGeometry", nullptr),        // 2 skipped
      DecodedEntry("IsaForeignSegment", schema_layers::SegmentLayer()),  // 3 empty, skipped
      DecodedEntry("RoadName", bad_text),              // 4 not UTF-8, skipped
      DynamicEntry("IsaSegment"),                      // 5
  };
  tesk::test::LogCapture log;
  CommonDataConverter().Convert(Successful(entries), kRawTile, path);

  const std::string text = ReadWholeFile(path);
  EXPECT_EQ(text.rfind("{\n    \"features\": [", 0), 0U);
  EXPECT_EQ(text.back(), '\n');
  const json document = json::parse(text);
  EXPECT_EQ(document["layer_count"], 6);
  EXPECT_EQ(document["tile_key"], "389114729");
  EXPECT_EQ(document["type"], "FeatureCollection");
  const json first = json::parse(R"j({"segments":[{"localId":7,"meterLength":70}],
      "layer_meta":{"layer_index":0,"layer_name":"IsaSegment","tile_key":"389114729"}})j");
  ASSERT_EQ(document["features"].size(), 2U);
  EXPECT_EQ(document["features"][0], first);
  EXPECT_EQ(document["features"][1]["layer_meta"]["layer_index"], 5);

  EXPECT_TRUE(log.Contains("[WARN] CommonDataConverter - EncodedLayer type is not supported, skip this layer"));
  EXPECT_TRUE(log.Contains("[WARN] CommonDataConverter - Skip layer IsaNode: failed to extract protobuf data"));
  EXPECT_TRUE(log.Contains("[ERROR] CommonDataConverter - Layer content is null"));
  EXPECT_TRUE(log.Contains("[WARN] CommonDataConverter - Skip layer IsaForeignSegment: empty JSON data"));
  EXPECT_TRUE(log.Contains("[ERROR] CommonDataConverter - Print layer JSON failed: text of "
                           "com.varnok.platform.schema.quellan.v1.layers.RoadNameLayer.StreetName.full_name is not "
                           "UTF-8"));
  EXPECT_TRUE(log.Contains("[WARN] CommonDataConverter - Skip layer RoadName: empty JSON data"));
  EXPECT_TRUE(log.Contains("[INFO] CommonDataConverter - Processing layer: IsaSegment (index: 5)"));
  EXPECT_TRUE(log.Contains("[INFO] CommonDataConverter - Successfully write merged JSON to: " + path));
}

TEST(CommonDataConverterTest, TextsThatAreNotUtf8RefuseTheLayer) {
  struct Case {
    const char* text;
    bool printed;
  };
  const Case cases[] = {
      {"中山北路", true},   {"\xf0\x9f\x98\x80", true}, {"plain", true},       {"\xc0\x80", false},
      {"\xed\xa0\x80", false}, {"\xe4\xb8", false},        {"\xf4\x90\x80\x80", false}, {"a\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    schema_layers::RoadNameLayer names;
    names.add_roads()->add_route_numbers()->set_number(c.text);
    const json value = CommonDataConverter().LayerToJson(names);
    EXPECT_EQ(value.empty(), !c.printed);
    if (c.printed) {
      EXPECT_EQ(value["roads"][0]["routeNumbers"][0]["number"], c.text);
    }
  }
}

TEST(CommonDataConverterTest, NothingToWriteLeavesTheOldFile) {
  tesk::test::TempDirectory folder;
  const std::string path = folder.Join("raw.json");
  WriteWholeFile(path, "old");
  struct Case {
    TileLoadResponse response;
    const char* line;
  };
  const Case cases[] = {
      {Successful({EncodedEntry("A"), EncodedEntry("B")}), "[WARN] CommonDataConverter - No valid layer data to write"},
      {Successful({}), "[WARN] CommonDataConverter - No layers found in the response"},
      {TileLoadResponse(tesk::quellan::datastore::Error::kNotFound),
       "[ERROR] CommonDataConverter - Tile load response is failed, error: kNotFound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    tesk::test::LogCapture log;
    CommonDataConverter().Convert(c.response, kRawTile, path);
    EXPECT_TRUE(log.Contains(c.line));
    EXPECT_EQ(ReadWholeFile(path), "old");
  }
}

TEST(CommonDataConverterTest, WriteFailuresAreReportedAndLeaveThePreviousFile) {
  tesk::test::TempDirectory folder;
  const std::string path = folder.Join("raw.json");
  const CommonDataConverter converter;
  const json document = {{"features", json::array({{{"name", std::string(4096, 'x')}}})}};
  WriteWholeFile(path, "previous");
  {
    tesk::test::LogCapture log;
    ScopedFileSizeLimit limit(1024);
    EXPECT_FALSE(converter.WriteJsonFile(document, path));
    EXPECT_TRUE(log.Contains("[ERROR] CommonDataConverter - Write file failed: "));
    EXPECT_FALSE(log.Contains("Successfully write"));
  }
  EXPECT_EQ(ReadWholeFile(path), "previous");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);

  tesk::test::LogCapture log;
  EXPECT_FALSE(converter.WriteJsonFile(document, folder.Join("missing/raw.json")));
  EXPECT_TRUE(log.Contains("[ERROR] CommonDataConverter - Failed to open output file: " + folder.Join("missing/raw.json")));
  EXPECT_FALSE(converter.WriteJsonFile(json{{"bad", "\xff"}}, path));
  EXPECT_TRUE(log.Contains("[ERROR] CommonDataConverter - Write file failed: [json.exception.type_error.316]"));
  EXPECT_TRUE(converter.WriteJsonFile(document, path));
  EXPECT_EQ(json::parse(ReadWholeFile(path)), document);
}

// An allocation refused at every point of printing a layer, inside
// protobuf's JSON printer and its text that grows included: the print
// either gives the layer's whole JSON or throws std::bad_alloc (which fails
// the tile whole), never a crash and never a layer cut short or left out,
// and the next print gives the same JSON. One call is refused at a time, as
// near a limit where a block that must double cannot be had.
TEST(CommonDataConverterTest, OutOfMemoryInsideThePrinterThrowsAndTheNextPrintIsWhole) {
  // Few values, long texts: the printer's text doubles several times in
  // a few hundred allocations.
  schema_layers::RoadNameLayer names;
  for (int i = 0; i < 8; ++i) {
    auto* road = names.add_roads();
    road->add_street_names()->set_full_name(std::string(1000, static_cast<char>('a' + i)));
    road->add_route_numbers()->set_number(std::to_string(i));
  }
  const CommonDataConverter converter;
  const json clean = converter.LayerToJson(names);
  ASSERT_EQ(clean["roads"].size(), 8u);

  // The printer's warning when it unwinds ("not fully closed") is expected.
  const google::protobuf::LogSilencer quiet;
  std::size_t thrown = 0;
  for (std::size_t allowed = 0;; ++allowed) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    bool threw = false;
    bool refused = false;
    json printed;
    {
      const tesk::test::UnreportedLeaks leaks;
      const tesk::test::RefusedAllocations limit(allowed, tesk::test::RefusedAllocations::Refusal::kOnlyTheNext);
      try {
        printed = converter.LayerToJson(names);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      refused = limit.AnyRefused();
    }
    if (!refused) {
      EXPECT_FALSE(threw);
      EXPECT_EQ(printed, clean);
      std::cout << "a layer's print: " << allowed << " allocations, " << thrown << " refused that threw" << std::endl;
      break;
    }
    if (threw) {
      ++thrown;
    } else {
      EXPECT_EQ(printed, clean);  // a refusal that threw nothing (a log line dropped) changes nothing
    }
    ASSERT_EQ(converter.LayerToJson(names), clean);
  }
  EXPECT_GT(thrown, 0u);
}

// protobuf builds its pool and each file's reflection on first use,
// process-wide, and a build that runs out of memory leaves them half made.
// So each point runs in a process of its own (a death test that starts the
// program again), where nothing of protobuf was built before: memory runs
// out at the point inside the run's first converter and print, then a new
// converter prints the layer once memory is back. Either that print is
// whole, or the process ended at once naming out of memory in the build;
// never a signal of its own, never a hang.
TEST(CommonDataConverterTest, APrintAfterTheFirstRanOutOfMemoryIsWholeOrTheProcessEndedNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits 3 once the first print met no refusal.
  constexpr int kPastThePrint = 3;
  constexpr unsigned kPrintHangSeconds = 60;
  bool past = false;
  for (const std::size_t allowed : {0, 1, 20, 300, 2000, 6000, 15000, 40000, 100000, 250000, 600000}) {
    if (past) {
      break;
    }
    SCOPED_TRACE(allowed);
    const auto printed_or_ended = [&past](int status) {
      if (WIFEXITED(status)) {
        past = WEXITSTATUS(status) == kPastThePrint;
        return WEXITSTATUS(status) == 0 || past;
      }
      return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
    };
    EXPECT_EXIT(
        {
          alarm(kPrintHangSeconds);
          // Generated setters and the converter's text read no descriptor.
          schema_layers::RoadNameLayer names;
          names.add_roads()->add_route_numbers()->set_number("7");
          bool refused = false;
          {
            const tesk::test::UnreportedLeaks unreported;
            const tesk::test::RefusedAllocations limit(allowed);
            try {
              const CommonDataConverter first;
              static_cast<void>(first.LayerToJson(names));  // its answer is not what is judged
            } catch (const std::bad_alloc&) {
            }
            refused = limit.AnyRefused();
          }
          const json again = CommonDataConverter().LayerToJson(names);
          const bool whole = again.dump() == R"({"roads":[{"routeNumbers":[{"number":"7"}]}]})";
          std::fputs(whole ? "prints whole\n" : "does not print whole\n", stderr);
          std::_Exit(!whole ? 1 : refused ? 0 : kPastThePrint);
        },
        printed_or_ended,
        "prints whole\n|Building protobuf's generated types: out of memory \\(std::bad_alloc\\), ending the process\n");
  }
  EXPECT_TRUE(past);
}

}  // namespace
