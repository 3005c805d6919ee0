// The loader's arguments come from whoever runs it: the layer group, the
// area ("point:", "bbox:", "tile:") and the filter must be read or refused
// whatever they hold, and a filter that is read must evaluate on any
// feature. The input is the group, the area and the filter (without
// "filter:") on three lines, then the JSON of one feature or of an array
// of features.
//
// Listing the tiles of a box is the loader's own job, and a box of millions
// of tiles is the loader's to refuse: boxes that may list more than
// kMostTiles are skipped here.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/support/QuietProtobufTarget.h"
#include "platform/core/geo/TileKey.h"
#include "tools/loader/AreaTileKeys.h"
#include "tools/loader/FeatureFilter.h"
#include "tools/loader/RunLoader.h"

namespace {

using nlohmann::json;
using sorv::maps::ulvo::AbstractMapEngine;
using sorv::maps::ulvo::UlvoEngineSettings;
using tesk::geo::TileKey;

constexpr std::uint64_t kMostTiles = 1U << 15;
constexpr double kTileDegrees = 360.0 / 16384;
constexpr std::uint64_t kColumns = 16384;
constexpr std::uint64_t kRows = 8192;
// Feature nesting kept by the reader here; the loader's own features are
// flat objects of a few levels.
constexpr int kMostFeatureDepth = 64;

std::string TakeLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string line(rest.substr(0, end));
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

bool HasPrefix(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

std::optional<std::vector<double>> Numbers(const std::string& text) {
  try {
    return sorv::maps::ulvo::ParseNumberList(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// More than the level-14 tiles a box between these corners can list: its
// rows, and its columns eastward from the west edge, wrapping at the 180th
// meridian, with a tile's slack at each end. Values whose wrap is not
// exact count as the whole world.
std::uint64_t TilesAtMost(double west, double south, double east, double north) {
  std::uint64_t rows = kRows;
  if (!std::isnan(south) && !std::isnan(north)) {
    const double span = std::fabs(std::clamp(north, -90.0, 90.0) - std::clamp(south, -90.0, 90.0));
    rows = std::min<std::uint64_t>(kRows, static_cast<std::uint64_t>(span / kTileDegrees) + 2);
  }
  std::uint64_t columns = kColumns;
  if (std::fabs(west) < 1e6 && std::fabs(east) < 1e6) {
    const auto wrap = [](double degrees) { return degrees - 360.0 * std::floor((degrees + 180.0) / 360.0); };
    double span = wrap(east) - wrap(west);
    if (span < 0) {
      span += 360.0;
    }
    // A box whose edges meet within a tile may wrap the whole way round.
    if (span > kTileDegrees && span < 360.0 - kTileDegrees) {
      columns = std::min<std::uint64_t>(kColumns, static_cast<std::uint64_t>(span / kTileDegrees) + 2);
    }
  }
  return rows * columns;
}

// A valid key reads back from its tile id, and the loader's quadkey gives
// the same id.
void CheckKey(const TileKey& key) {
  if (!key.IsValid()) {
    return;
  }
  if (TileKey::FromTileId(key.ToTileId()) != key ||
      sorv::maps::ulvo::TileToTileId(key.Column(), key.Row(), key.Level()) != key.ToQuadKey64()) {
    __builtin_trap();
  }
}

// The area read through the loader's own functions: false for a box that
// may list too many tiles.
bool ReadAreaPieces(const std::string& area) {
  std::ostringstream out;
  const std::string_view kPoint = "point:";
  const std::string_view kBox = "bbox:";
  const std::string_view kTile = "tile:";
  if (HasPrefix(area, kPoint)) {
    const auto point = Numbers(area.substr(kPoint.size()));
    if (point && point->size() == 2) {
      CheckKey(sorv::maps::ulvo::PointToTileKey((*point)[0], (*point)[1], out));
    }
  } else if (HasPrefix(area, kBox)) {
    const auto box = Numbers(area.substr(kBox.size()));
    if (box && box->size() == 4) {
      const std::uint64_t most = TilesAtMost((*box)[0], (*box)[1], (*box)[2], (*box)[3]);
      if (most > kMostTiles) {
        return false;
      }
      const auto keys = sorv::maps::ulvo::BboxToTileKeys((*box)[0], (*box)[1], (*box)[2], (*box)[3], out);
      if (keys.size() > most) {
        __builtin_trap();
      }
      for (const TileKey& key : keys) {
        if (!key.IsValid() || key.Level() != sorv::maps::ulvo::kAreaTileLevel) {
          __builtin_trap();
        }
      }
      if (!keys.empty()) {
        CheckKey(keys.front());
        CheckKey(keys.back());
      }
    }
  } else if (HasPrefix(area, kTile)) {
    CheckKey(TileKey::FromTileId(area.substr(kTile.size())));
  }
  CheckKey(TileKey::FromTileId(area));
  return true;
}

// The filter document as the loader makes it; nothing when a piece does
// not parse.
std::optional<json> ReadFilterPieces(const std::string& filter) {
  try {
    return sorv::maps::ulvo::ParseFilterDocument(filter);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// A feature passes the document exactly when it passes each element.
void Evaluate(const json& feature, const json& document) {
  const bool all = sorv::maps::ulvo::FeatureMatchesFilter(feature, document);
  bool each = true;
  for (const json& element : document) {
    each = sorv::maps::ulvo::FeatureMatchesFilter(feature, json::array({element})) && each;
  }
  if (all != each) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tesk::fuzz::Quiet();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string group = TakeLine(rest);
  const std::string area = TakeLine(rest);
  const std::string filter = TakeLine(rest);

  const std::optional<json> document = ReadFilterPieces(filter);
  if (ReadAreaPieces(area)) {
    // The whole run up to the engine, which is never made: the run ends
    // having read its arguments.
    bool engine_asked = false;
    const auto no_engine = [&engine_asked](const UlvoEngineSettings&) -> std::unique_ptr<AbstractMapEngine> {
      engine_asked = true;
      return nullptr;
    };
    std::ostringstream out;
    std::ostringstream err;
    const int exit_code =
        sorv::maps::ulvo::RunLoader({"loader", group, area, "filter:" + filter}, no_engine, out, err);
    const bool refused = exit_code == sorv::maps::ulvo::kLoaderExitRejectedInput;
    if ((exit_code != sorv::maps::ulvo::kLoaderExitNothingLoaded && !refused) || refused == engine_asked ||
        (!document && !refused)) {
      __builtin_trap();
    }
  }

  if (!document) {
    return 0;
  }
  const json::parser_callback_t shallow = [](int depth, json::parse_event_t, json&) {
    return depth <= kMostFeatureDepth;
  };
  const json features = json::parse(rest.begin(), rest.end(), shallow, false);
  if (features.is_array()) {
    for (const json& feature : features) {
      Evaluate(feature, *document);
    }
  } else {
    Evaluate(features, *document);
  }
  return 0;
}
