// The loader turns the decoded layers of each tile into GeoJSON and raw
// JSON, and those layers hold whatever the tile's bytes said: the ISA and
// road converters and the raw converter's message printer must take any
// decoded layers, failing a tile only by the errors they name.
//
// The input is a head of 13 bytes: the world-coordinate bits of the
// "IsaSegmentGeometry", "IsaForeignSegmentGeometry" and "RoadGeometry"
// configurations, a byte whose bits 0 to 2 give each of them a
// configuration at all, the tile's row and column (4 bytes each, little
// endian, cut to the level) and its level (modulo 32). Then one piece per
// layer, the six ISA layers and the four road layers in the order the
// loader's groups name them: a 2-byte little-endian length, a form byte (0
// the packed columns the tiles carry, 1 the protobuf wire form, 2 an entry
// without a layer, 3 no entry) and the payload. A layer without its piece
// has no entry; one that does not decode, decodes to more than
// kMostLayerBytes or is packed in more than kMostPackedBytes is an entry
// without a layer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "com/varnok/platform/schema/quellan/v1/configuration/LayerGroupConfiguration.pb.h"
#include "fuzz/support/QuietProtobufTarget.h"
#include "tools/loader/CommonDataConverter.h"
#include "tools/loader/FeatureFilter.h"
#include "tools/loader/ISADataToGeoJsonConverter.h"
#include "tools/loader/RoadDataToGeoJsonConverter.h"
#include "tools/loader/TileLoadResponse.h"

namespace {

using nlohmann::json;
using sorv::maps::ulvo::ISADataToGeoJsonConverter;
using sorv::maps::ulvo::LayerLoadResponse;
using sorv::maps::ulvo::LayerLoadResult;
using sorv::maps::ulvo::RoadDataToGeoJsonConverter;
using sorv::maps::ulvo::TileLoadResponse;
using sorv::maps::ulvo::TileLoadResult;
using LayerConfiguration = ::quellan::decoder::configuration::LayerConfiguration;

constexpr std::size_t kHeadBytes = 13;
// Decoded layers larger than this (in protobuf's wire form) are dropped:
// what a payload may decode to is the decoder's budget to bound, and the
// converters' cost only grows with the size of what they are given.
constexpr std::size_t kMostLayerBytes = 64 * 1024;
// Packed payloads longer than this are not decoded: a packed decode may
// build many thousand elements per byte before its budget stops it, which
// is the decoder's to bound and its own fuzz targets' to try, and would
// leave the converters here a few runs per second.
constexpr int kMostPackedBytes = 32;

enum Form : std::uint8_t { kPacked = 0, kWire = 1, kNoLayer = 2, kNoEntry = 3 };

// The input, read front to back.
struct Reader {
  const uint8_t* data;
  std::size_t size;

  bool Empty() const { return size == 0; }
  std::uint8_t Byte() {
    if (size == 0) {
      return 0;
    }
    --size;
    return *data++;
  }
  std::uint32_t Word() {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      value |= static_cast<std::uint32_t>(Byte()) << shift;
    }
    return value;
  }
  std::pair<const char*, int> Bytes(std::size_t length) {
    length = std::min(length, size);
    const auto* start = reinterpret_cast<const char*>(data);
    data += length;
    size -= length;
    return {start, static_cast<int>(length)};
  }
};

std::shared_ptr<const LayerConfiguration> Configuration(bool present, std::uint8_t bits) {
  if (!present) {
    return nullptr;
  }
  auto configuration = std::make_shared<LayerConfiguration>();
  configuration->set_world_coordinate_bits(bits);
  return configuration;
}

LayerLoadResponse Entry(const std::string& name, std::shared_ptr<const ::quellan::decoder::LayerVariant> layer,
                        std::shared_ptr<const LayerConfiguration> configuration) {
  tesk::quellan::datastore::LayerLoadPayload payload;
  payload.layer_name = name;
  return LayerLoadResponse(LayerLoadResult{std::move(layer), std::move(configuration)}, std::move(payload));
}

// The next piece as the entry of layer `name` of type T, appended to
// `entries`; false once the input is spent.
template <class T>
bool AddLayer(Reader& input, const std::string& name, std::shared_ptr<const LayerConfiguration> configuration,
              TileLoadResult& entries) {
  if (input.Empty()) {
    return false;
  }
  const std::size_t length = input.Byte() | (static_cast<std::size_t>(input.Byte()) << 8);
  const std::uint8_t form = input.Byte() % 4;
  const auto [bytes, count] = input.Bytes(length);
  if (form == kNoEntry) {
    return true;
  }
  std::shared_ptr<const ::quellan::decoder::LayerVariant> layer;
  if (form == kWire || (form == kPacked && count <= kMostPackedBytes)) {
    auto message = std::make_shared<T>();
    const bool decoded =
        form == kPacked ? message->ParseColumnar(bytes, count) : message->ParseFromArray(bytes, count);
    if (decoded && message->ByteSizeLong() <= kMostLayerBytes) {
      layer = std::make_shared<const ::quellan::decoder::LayerVariant>(
          std::in_place_type<::quellan::decoder::DecodedLayer<T>>,
          ::quellan::decoder::DecodedLayer<T>{std::move(message), nullptr});
    }
  }
  entries.push_back(Entry(name, std::move(layer), std::move(configuration)));
  return true;
}

// The filter the converted features are put through, as the GeoJSON writer
// does.
const json& Filter() {
  static const json filter = [] {
    json document = json::array();
    for (const char* expression : {"OR(road_name=Main;AND(speed_limit>30,lane_count<=2))", "length>=0"}) {
      document.push_back(
          sorv::maps::ulvo::FilterNodeToJson(sorv::maps::ulvo::ParseFilterExpression(expression)));
    }
    return document;
  }();
  return filter;
}

// A converter may refuse a tile only with std::runtime_error, which fails
// that tile; its collection's features go through the filter.
template <class Convert>
void ConvertOrRefuse(const Convert& convert) {
  json collection;
  try {
    collection = convert();
  } catch (const std::runtime_error&) {
    return;
  } catch (...) {
    __builtin_trap();
  }
  const auto features = collection.find("features");
  if (features == collection.end() || !features->is_array()) {
    __builtin_trap();
  }
  for (const json& feature : *features) {
    sorv::maps::ulvo::FeatureMatchesFilter(feature, Filter());
  }
  (void)collection.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tesk::fuzz::Quiet();
  if (size < kHeadBytes) {
    return 0;
  }
  Reader input{data, size};
  const std::uint8_t isa_bits = input.Byte();
  const std::uint8_t foreign_bits = input.Byte();
  const std::uint8_t road_bits = input.Byte();
  const std::uint8_t configured = input.Byte();
  // The loader converts valid keys only (of level 14 from an area, or of
  // any level from a tile id).
  const std::uint32_t row = input.Word();
  const std::uint32_t column = input.Word();
  const auto level = static_cast<std::int32_t>(input.Byte() % 32);
  const std::uint32_t inside = (std::uint32_t{1} << level) - 1;
  const tesk::geo::TileKey key(row & inside, column & inside, level);

  using Isa = ISADataToGeoJsonConverter;
  using Road = RoadDataToGeoJsonConverter;
  TileLoadResult entries;
  (void)(AddLayer<Isa::SegmentLayer>(input, "IsaSegment", nullptr, entries) &&
         AddLayer<Isa::SegmentAttributeLayer>(input, "IsaSegmentAttribute", nullptr, entries) &&
         AddLayer<Isa::SegmentGeometryLayer>(input, "IsaSegmentGeometry", Configuration(configured & 1, isa_bits),
                                             entries) &&
         AddLayer<Isa::SegmentGeometryLayer>(input, "IsaForeignSegmentGeometry",
                                             Configuration(configured & 2, foreign_bits), entries) &&
         AddLayer<Isa::SegmentLayer>(input, "IsaForeignSegment", nullptr, entries) &&
         AddLayer<Isa::NodeLayer>(input, "IsaNode", nullptr, entries) &&
         AddLayer<Road::RoadLayer>(input, "Road", nullptr, entries) &&
         AddLayer<Road::RoadAttributeLayer>(input, "RoadAttribute", nullptr, entries) &&
         AddLayer<Road::RoadGeometryLayer>(input, "RoadGeometry", Configuration(configured & 4, road_bits),
                                           entries) &&
         AddLayer<Road::RoadNameLayer>(input, "RoadName", nullptr, entries));
  const TileLoadResponse response{TileLoadResult(entries)};

  std::ostringstream err;
  const ISADataToGeoJsonConverter isa(err);
  ConvertOrRefuse([&] { return isa.Convert(response, key); });
  const RoadDataToGeoJsonConverter road;
  ConvertOrRefuse([&] { return road.Convert(response, key); });

  // The raw converter's part that reads the layers: each entry's message
  // in protobuf's JSON mapping.
  const sorv::maps::ulvo::CommonDataConverter raw;
  for (const LayerLoadResponse& entry : entries) {
    if (const google::protobuf::Message* message = raw.ExtractLayerMessage(entry)) {
      if (!raw.LayerToJson(*message).is_object()) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
