/*
 * Checks the text that datastore types produce for logs, and the grouping of requested layers by
 * catalog that goes with it. Small helpers stream a value, an argument list or a layer list into a
 * string, and the tests compare that string with a literal, so a change in separators, brackets or
 * fallback names shows up here. The tests share no state; each builds its own request or payload
 * and often alters it between checks, so the order of statements inside a test matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/CatalogGroup.h"
#include "mapsdk/datastore/common/LayerLoadPayload.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/datastore/common/PrefetchRequest.h"
#include "mapsdk/datastore/common/RequestedLayer.h"
#include "mapsdk/datastore/common/ServerLoadRequest.h"
#include "mapsdk/datastore/common/TileRequest.h"

namespace {
namespace printers_test {

using tesk::geo::TileKey;
using tesk::quellan::datastore::CatalogHandle;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::GroupLayersByCatalog;
using tesk::quellan::datastore::JoinForLog;
using tesk::quellan::datastore::LayerLoadPayload;
using tesk::quellan::datastore::PrefetchRequest;
using tesk::quellan::datastore::PrefetchRequestToString;
using tesk::quellan::datastore::RequestedLayer;
using tesk::quellan::datastore::ServerLoadRequest;
using tesk::quellan::datastore::TileRequest;
using LayerDataType = ServerLoadRequest::LayerDataType;

// For a datastore type, operator<< is found through the namespace of T when the template is
// instantiated, so no using declaration is needed here.
template <typename T>
std::string Streamed(const T& value) {
  std::ostringstream stream;
  stream << value;
  return stream.str();
}

// Arguments are passed on by const reference, so a literal such as "text" reaches the printer as a
// char array and not as a pointer.
template <typename... Args>
std::string Arguments(const Args&... args) {
  std::ostringstream stream;
  tesk::quellan::datastore::PrintLogArguments(stream, args...);
  return stream.str();
}

std::string LayerList(const std::vector<RequestedLayer>& layers) {
  std::ostringstream stream;
  tesk::quellan::datastore::PrintLayerList(stream, layers);
  return stream.str();
}

TEST(GroupLayersByCatalogTest, GroupsInOrderOfFirstAppearance) {
  ServerLoadRequest request;
  // The braces here run type, name, catalog, while RequestedLayer below takes name before type.
  // Catalogs arrive as 7, 3, 7, so the groups must come out as 7 then 3, which rules out sorting
  // by handle.
  request.layers = {{LayerDataType::Decoded, "one", 7},
                    {LayerDataType::Encoded, "two", 3},
                    {LayerDataType::Dynamic, "three", 7}};
  request.layer_groups = {{{"unused"}, 9}, {{"first"}, 7}, {{"isa", "rendering"}, 7}, {{"routing"}, 3}};

  const auto groups = GroupLayersByCatalog(request);

  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].catalog_handle, 7u);
  EXPECT_EQ(groups[0].layers,
            (std::vector<RequestedLayer>{{"one", LayerDataType::Decoded}, {"three", LayerDataType::Dynamic}}));
  // Of two lists for one catalog the later stands; a list for a catalog
  // without layers is dropped.
  EXPECT_EQ(groups[0].layer_groups, (std::vector<std::string>{"isa", "rendering"}));
  EXPECT_EQ(groups[1].catalog_handle, 3u);
  EXPECT_EQ(groups[1].layers, (std::vector<RequestedLayer>{{"two", LayerDataType::Encoded}}));
  EXPECT_EQ(groups[1].layer_groups, (std::vector<std::string>{"routing"}));

  // The layer groups stay in the request, so the empty result shows that they create no catalog
  // group by themselves.
  request.layers.clear();
  EXPECT_TRUE(GroupLayersByCatalog(request).empty());
}

TEST(ServerLoadRequestTest, AddLayerSkipsAnEqualEntryOnly) {
  ServerLoadRequest request;
  // Entries are equal only if catalog, name and type all match: the second call repeats the first,
  // the third differs in type alone and the fourth in catalog alone, which leaves three.
  request.AddLayer(1, "a", LayerDataType::Decoded);
  request.AddLayer(1, "a", LayerDataType::Decoded);
  request.AddLayer(1, "a", LayerDataType::Encoded);
  request.AddLayer(2, "a", LayerDataType::Decoded);
  EXPECT_EQ(request.layers.size(), 3u);
}

TEST(ServerLoadRequestTest, PrintsTileAndLayersByName) {
  ServerLoadRequest request;
  request.tile_key = TileKey(0, 0, 0);
  request.layers = {{LayerDataType::Decoded, "AddressLocation", 0}};
  EXPECT_EQ(Streamed(request), "[1, [{0, AddressLocation, Decoded}]]");

  // A form outside 0 to 2 prints its name as "Unknown", never its raw byte.
  request.layers.push_back({static_cast<LayerDataType>(3), "Odd", 18446744073709551615ull});
  request.layers.push_back({LayerDataType::Dynamic, "Roads", 2});
  EXPECT_EQ(Streamed(request),
            "[1, [{0, AddressLocation, Decoded}, {18446744073709551615, Odd, Unknown}, {2, Roads, Dynamic}]]");

  request.layers.clear();
  // The expected text takes its number from ToQuadKey64, so this check ties the printed tile to
  // that id without spelling it out. An empty layer list still prints its brackets.
  request.tile_key = TileKey(1, 2, 2);
  EXPECT_EQ(Streamed(request), "[" + std::to_string(request.tile_key.ToQuadKey64()) + ", []]");
}

TEST(PrintLayerListTest, ShortensPastThreeLayers) {
  const std::vector<RequestedLayer> five = {{"a", LayerDataType::Decoded},
                                            {"b", LayerDataType::Decoded},
                                            {"c", LayerDataType::Decoded},
                                            {"d", LayerDataType::Decoded},
                                            {"e", LayerDataType::Decoded}};
  // Three layers are written out and the rest are counted: 5 - 3 = 2 here and 4 - 3 = 1 next.
  // Exactly three get no suffix.
  EXPECT_EQ(LayerList(five), "[(a, Decoded), (b, Decoded), (c, Decoded), ... <and 2 more layer(s)>]");
  // The braces hold two iterators, which selects the vector's range constructor and copies the
  // first four layers.
  EXPECT_EQ(LayerList({five.begin(), five.begin() + 4}),
            "[(a, Decoded), (b, Decoded), (c, Decoded), ... <and 1 more layer(s)>]");
  EXPECT_EQ(LayerList({{"a", LayerDataType::Encoded}, {"b", LayerDataType::Dynamic}, {"c", LayerDataType::Decoded}}),
            "[(a, Encoded), (b, Dynamic), (c, Decoded)]");
  EXPECT_EQ(LayerList({}), "[]");
}

TEST(PrintLogArgumentsTest, EachTypeByItsPrinter) {
  const int instance = 0;
  // CacheOnly prints as the number 2, whereas the Error value prints by name.
  const std::string printed = Arguments(&instance, std::string("vkn:x"), std::int64_t{-1}, std::uint64_t{42},
                                        tesk::client::CacheOnly, Error::kNotFound,
                                        std::vector<CatalogHandle>{3, 1}, std::vector<CatalogHandle>{},
                                        RequestedLayer{"Roads", static_cast<LayerDataType>(9)});
  // The pointer's address changes from run to run, so a pattern is used instead of an exact
  // string. regex_match must cover the whole text, so extra output at either end fails too.
  EXPECT_TRUE(std::regex_match(printed,
                               std::regex("0x[0-9a-f]+, vkn:x, -1, 42, 2, kNotFound, \\[3, 1\\], \\[\\], "
                                          "\\(Roads, Unknown\\)")))
      << printed;
  EXPECT_EQ(Arguments(), "");
  EXPECT_EQ(Arguments("text"), "text");
}

TEST(PrintLogArgumentsTest, LayerLoadPayload) {
  LayerLoadPayload payload;
  payload.catalog_handle = 4;
  payload.layer_name = "Roads";
  payload.source = LayerLoadPayload::Source::kOnline;
  // layer_group has not been set yet, which is what prints as <unknown>.
  EXPECT_EQ(Arguments(payload), "4, Roads, <unknown>, Online");
  payload.layer_group = "isa";
  // A value outside the enumerators prints "Unknown", which is distinct from the "Unspecified" of
  // kUnspecified.
  payload.source = static_cast<LayerLoadPayload::Source>(5);
  EXPECT_EQ(Arguments(payload), "4, Roads, isa, Unknown");
  payload.source = LayerLoadPayload::Source::kOffline;
  EXPECT_EQ(Streamed(payload.source), "Offline");
  EXPECT_EQ(Streamed(LayerLoadPayload::Source::kUnspecified), "Unspecified");
}

TEST(PrefetchRequestToStringTest, FirstLastAndCount) {
  PrefetchRequest request;
  request.layer_group = "isa";
  // With neither tiles nor an area, the prefix before the brackets is left out as well.
  EXPECT_EQ(PrefetchRequestToString(request), "[](0)@isa");

  request.area = {TileKey::FromQuadKey64(4), TileKey::FromQuadKey64(7)};
  EXPECT_EQ(PrefetchRequestToString(request), "area:[4-7](2)@isa");

  // Named tiles win over the area.
  request.tile_keys = {TileKey::FromQuadKey64(1), TileKey::FromQuadKey64(5), TileKey::FromQuadKey64(6)};
  // The number in parentheses counts the tiles given, not the span between first and last: 1, 5
  // and 6 print as 1-6 with a count of 3.
  EXPECT_EQ(PrefetchRequestToString(request), "tiles:[1-6](3)@isa");
  // Nothing above assigns priority, so this pins its default, which the printed text does not
  // show.
  EXPECT_EQ(request.priority, 100u);
}

TEST(TileRequestTest, PrintsTileIdAtLayerGroup) {
  TileRequest request;
  request.tile_key = TileKey::FromQuadKey64(92);
  request.layer_group = "rendering";
  EXPECT_EQ(tesk::quellan::datastore::TileRequestToString(request), "92@rendering");
  EXPECT_EQ(Streamed(request), "92@rendering");
}

TEST(JoinForLogTest, SeparatorsOnlyBetweenElements) {
  EXPECT_EQ(JoinForLog(std::vector<std::string>{}), "");
  EXPECT_EQ(JoinForLog(std::vector<std::string>{"a"}), "a");
  EXPECT_EQ(JoinForLog(std::vector<std::string>{"a", "b"}), "a, b");
  EXPECT_EQ(JoinForLog(std::vector<std::uint64_t>{}), "");
  // The largest 64-bit value must print unsigned; a signed conversion would show -1.
  EXPECT_EQ(JoinForLog(std::vector<std::uint64_t>{18446744073709551615ull, 0}), "18446744073709551615, 0");

  // Both the stream and the vector of strings belong to std, so argument lookup would not reach
  // the datastore operator; the using declaration makes it visible. Unlike JoinForLog, this
  // operator adds brackets.
  const auto list = [](const std::vector<std::string>& texts) {
    using tesk::quellan::datastore::operator<<;
    std::ostringstream stream;
    stream << texts;
    return stream.str();
  };
  EXPECT_EQ(list({}), "[]");
  EXPECT_EQ(list({"x"}), "[x]");
  EXPECT_EQ(list({"x", "y"}), "[x, y]");
}

}  // namespace printers_test
}  // namespace
