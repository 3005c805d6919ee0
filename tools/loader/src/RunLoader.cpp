#include "tools/loader/RunLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/TaskFailure.h"
#include "tools/loader/AreaTileKeys.h"
#include "tools/loader/CommonDataConverter.h"
#include "tools/loader/FeatureFilter.h"
#include "tools/loader/GeoJsonWriter.h"
#include "tools/loader/ISADataToGeoJsonConverter.h"
#include "tools/loader/JsonTeardown.h"
#include "tools/loader/LoaderLogTag.h"
#include "tools/loader/OutputFolders.h"
#include "tools/loader/ReplaceFile.h"
#include "tools/loader/RoadDataToGeoJsonConverter.h"
#include "tools/loader/TemporaryFiles.h"
#include "tools/loader/TileFilesPlacement.h"
#include "tools/loader/TileLoadVerdict.h"
#include "tools/loader/WorkFolderLock.h"

namespace sorv::maps::ulvo {
namespace {

using nlohmann::json;
using tesk::geo::TileKey;

constexpr const char* kDefaultGroup = "isa";
constexpr const char* kDefaultArea = "point:121.50673,25.10969";
constexpr std::string_view kFilterPrefix = "filter:";
constexpr std::string_view kPointPrefix = "point:";
constexpr std::string_view kBoxPrefix = "bbox:";
constexpr std::string_view kTileIdPrefix = "tile:";
constexpr const char* kCatalogVkn = "vkn:varnok:data::tesk-varnok:ulvo";
constexpr std::int64_t kCatalogVersion = 180;
constexpr std::uint64_t kGeoJsonLimitMib = 50;

bool HasPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::vector<std::string> LayersOfGroup(const std::string& group) {
  if (group == "isa") {
    return {"IsaSegment", "IsaSegmentAttribute", "IsaSegmentGeometry", "IsaForeignSegmentGeometry",
            "IsaForeignSegment", "IsaNode"};
  }
  if (group == "rendering") {
    return {"Road", "RoadAttribute", "RoadGeometry", "RoadName"};
  }
  if (group == "routing") {
    return {"Segment",
            "SegmentAttribute",
            "AdministrativeRoutingContext",
            "EnvironmentalZone",
            "Node",
            "PermittedManeuver",
            "RestrictedManeuver",
            "SegmentConnection",
            "SegmentReference",
            "SegmentTollStructure",
            "TollCost"};
  }
  if (group == "interop") {
    return {"SegmentIdMapping", "LinkIdMapping"};
  }
  if (group == "search") {
    return {"AdministrativeUnit", "AdministrativeUnitIndex"};
  }
  if (group == "ehorizon") {
    return {"SegmentGeometry",
            "ForeignSegmentGeometry",
            "ForeignSegment",
            "ForeignLane",
            "ForeignSegmentAttribute",
            "ForeignSegmentGeometryAccuracy",
            "ForeignSegmentOvertakeAttribute",
            "ForeignTrafficSignal",
            "ForeignTrafficSign",
            "ForeignVariableSpeedSign"};
  }
  return {};
}

// Start-up input the loader refuses, with the text to show for it.
struct RejectedInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The cause of `thrown` as a text that needs no memory: DescribeException's
// for out of memory, else the exception's own.
const char* PlainCause(const std::exception_ptr& thrown) noexcept {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return "out of memory (std::bad_alloc)";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an unknown exception";
  }
}

// The cause of `thrown` for a failure line, made in `text` when there is
// memory for it (DescribeException's, with `add`'s words), else its plain
// cause: memory may still be refused as the failure is handled.
template <typename Add>
const char* CauseOf(const std::exception_ptr& thrown, std::string& text, Add&& add) noexcept {
  try {
    text = add(tesk::thread::DescribeException(thrown));
    return text.c_str();
  } catch (...) {
    ::tesk::thread::NoteOutOfMemory();  // only the text can fail to be made
    return PlainCause(thrown);
  }
}

const char* CauseOf(const std::exception_ptr& thrown, std::string& text) noexcept {
  return CauseOf(thrown, text, [](std::string cause) { return cause; });
}

// The state of one run once its input is accepted.
class LoaderRun {
 public:
  // Takes `filter` (leaving it null) before anything that can run short:
  // a shortage later in here then lets go of it without allocating, and
  // so does the caller's guard of what it no longer holds.
  LoaderRun(const std::string& group, json& filter, AbstractMapEngine& engine, std::ostream& out,
            std::ostream& err)
      : filter_(std::move(filter)),
        group_(group),
        layers_(LayersOfGroup(group_)),
        engine_(engine),
        out_(out),
        err_(err),
        isa_converter_(err) {}

  int tiles_loaded() const { return tiles_loaded_; }

  void RunSingle(const TileKey& key) {
    try {
      PrintTileInfo(key);
      loaded_without_.clear();
      const TileLoadResponse response = Load(key);
      if (!Judge(key, response)) {
        return;
      }
      WriteTileFiles(key, response, true, false);
      ++tiles_loaded_;
    } catch (...) {
      LogCaughtTileFailure(key);
    }
  }

  void RunBox(const std::vector<TileKey>& keys) {
    out_ << "Total Tile size : " << keys.size() << '\n';
    std::int32_t loaded_count = 0;
    bool overwrite_geojson = true;
    for (const TileKey& key : keys) {
      try {
        // First, so that each tile begun has its line, whatever fails after.
        out_ << "Total Tile size : " << keys.size() << "  Loaded size:" << loaded_count << '\n';
        PrintTileInfo(key);
        loaded_without_.clear();
        const TileLoadResponse response = Load(key);
        // A failed tile leaves the files as they are: the next tile that
        // loads still starts the GeoJSON file afresh.
        if (!Judge(key, response)) {
          continue;
        }
        const bool within_limit = WriteTileFiles(key, response, overwrite_geojson, true);
        if (!within_limit) {
          // The tile's GeoJSON made it through, so the load counts.
          ++tiles_loaded_;
          out_ << "文件超过 50MB，停止写入" << '\n';
          break;
        }
        overwrite_geojson = false;
        ++loaded_count;
        ++tiles_loaded_;
      } catch (...) {
        LogCaughtTileFailure(key);
      }
    }
    // Never throws: the summary leaves the tiles' count as it stands.
    PrintRoutingTotalLength(out_, err_);
  }

 private:
  TileLoadResponse Load(const TileKey& key) {
    TESK_LOG_INFO(kLoaderLogTag, "待加载图层 - %s", JoinWithComma(layers_).c_str());
    TESK_LOG_INFO(kLoaderLogTag, "%s", "开始获取瓦片数据...");
    load_out_of_memory_so_far_ = tesk::thread::OutOfMemorySoFar();
    return engine_.LoadTile(key, layers_);
  }

  // The tile's two files, staged first (the raw file, then the GeoJSON
  // file), so that a tile that fails in either step leaves both folders as
  // they were, and then put in place together (PlaceTileFiles). False when
  // the GeoJSON file has passed the size limit and the run must stop. Once
  // the files are in place, nothing before the tile's count needs memory:
  // a failure then would leave the files with a tile said to have failed.
  bool WriteTileFiles(const TileKey& key, const TileLoadResponse& response, bool overwrite, bool check_size) {
    StagedFile raw;
    const std::string raw_path = RawJsonStep(key, response, raw);
    StagedFile geojson;
    const std::string geojson_path = GeoJsonStep(key, response, overwrite, geojson);
    const bool raw_staged = raw.Staged();
    PlaceTileFiles(key, raw, raw_path, geojson, geojson_path);
    const bool within_limit = geojson_path.empty() || !check_size || !FileExceedsSize(geojson_path, kGeoJsonLimitMib);
    if (!geojson_path.empty() && within_limit) {
      TESK_LOG_INFO(kLoaderLogTag, "瓦片数据成功写入 %s", geojson_path.c_str());
    }
    if (raw_staged) {
      TESK_LOG_INFO(kLoaderLogTag, "瓦片数据成功写入 %s", raw_path.c_str());
    }
    return within_limit;
  }

  // The group's GeoJSON step: stages the group's GeoJSON file in `staged`
  // and answers its path, "" for a group without one.
  std::string GeoJsonStep(const TileKey& key, const TileLoadResponse& response, bool overwrite, StagedFile& staged) {
    if (group_ == "isa") {
      std::string path = GeoDataPath("isa.geojson", out_);
      json collection = isa_converter_.Convert(response, key);
      JsonScopeRelease release(collection);
      StageGeoJson(path, collection, overwrite, filter_, staged);
      return path;
    }
    if (group_ == "rendering") {
      std::string path = GeoDataPath("data.geojson", out_);
      json collection = road_converter_.Convert(response, key);
      JsonScopeRelease release(collection);
      StageGeoJson(path, collection, overwrite, filter_, staged);
      return path;
    }
    return std::string();
  }

  // Stages the tile's raw file in `raw` and answers its path; the file
  // replaces the old one only through PlaceTileFiles.
  std::string RawJsonStep(const TileKey& key, const TileLoadResponse& response, StagedFile& raw) {
    std::string path = RawDataPath(key.ToTileId() + "-" + group_ + ".json", out_);
    const RawFileOutcome outcome = raw_converter_.Convert(response, key, path, &raw);
    if (outcome.write_failed) {
      throw std::runtime_error(outcome.reason);
    }
    if (!outcome.written) {
      TESK_LOG_WARNING(kLoaderLogTag, "No raw data written to %s: %s", path.c_str(), outcome.reason.c_str());
    }
    return path;
  }

  // Whether the tile loaded; a tile that did not is logged as a failure
  // with its first real cause, and layers that failed in a tile that loaded
  // are named in one warning.
  bool Judge(const TileKey& key, const TileLoadResponse& response) {
    const TileLoadVerdict verdict = JudgeTileLoad(response, layers_, engine_.UnmadeConnectionReason(),
                                                  tesk::thread::RanOutOfMemorySince(load_out_of_memory_so_far_));
    if (!verdict.loaded) {
      LogTileFailure(key, verdict.cause.c_str());
      return false;
    }
    if (!verdict.failed_layers.empty()) {
      std::string failed;
      for (const std::string& layer : verdict.failed_layers) {
        failed += (failed.empty() ? "" : ", ") + layer;
      }
      TESK_LOG_WARNING(kLoaderLogTag, "Tile %s loaded in part, without %s", key.ToTileId().c_str(), failed.c_str());
      loaded_without_ = std::move(failed);
    }
    return true;
  }

  // The cause of a step that failed on the tile's layers; when the tile
  // loaded in part, the layers it lacks and why, which is what a step that
  // needs them failed of.
  std::string StepFailure(std::string cause) const {
    if (!loaded_without_.empty()) {
      try {
        return cause + " (the tile loaded without " + loaded_without_ + ")";
      } catch (const std::bad_alloc&) {
        ::tesk::thread::NoteOutOfMemory();
        // The cause alone, then.
      }
    }
    return cause;
  }

  // Logs the failure of the tile whose exception is being handled. Memory
  // may still be refused here (the tile failed for want of it), so the
  // cause falls back to the exception's own text, which needs none, when
  // the fuller one (with the layers the tile lacked) cannot be made.
  void LogCaughtTileFailure(const TileKey& key) const noexcept {
    std::string text;
    LogTileFailure(key, CauseOf(std::current_exception(), text,
                                [this](std::string cause) { return StepFailure(std::move(cause)); }));
  }

  // Its texts are made on the stack (TESK_LOG) and written through the
  // console's reused line buffer, which the run's longer lines before it
  // (the tile's own among them) have grown: the line needs no memory of
  // its own.
  static void LogTileFailure(const TileKey& key, const char* reason) noexcept {
    TESK_LOG_INFO(kLoaderLogTag, "%s", "Error in load tile.");
    // The id as the number it is (ToTileId's text), which needs no string.
    TESK_LOG_ERROR(kLoaderLogTag, "Tile %llu failed: %s", static_cast<unsigned long long>(key.ToQuadKey64()),
                   reason);
  }

  // First: made without allocating, and let go of last.
  json filter_;
  // Empties the filter without allocating as the run ends (or its making
  // fails), which may be while memory is still short.
  JsonScopeRelease filter_release_{filter_};
  std::string group_;
  std::vector<std::string> layers_;
  AbstractMapEngine& engine_;
  std::ostream& out_;
  std::ostream& err_;
  ISADataToGeoJsonConverter isa_converter_;
  RoadDataToGeoJsonConverter road_converter_;
  CommonDataConverter raw_converter_;
  int tiles_loaded_ = 0;
  // The layers the current tile loaded without, with their errors; empty
  // when it loaded whole.
  std::string loaded_without_;
  // Where the process's record of out of memory stood as the tile's load
  // began: only a shortage met since is said of its failure.
  std::uint64_t load_out_of_memory_so_far_ = 0;
};

// The most tiles one box may list. Each tile builds a whole data store and
// asks the platform at least once, which even from a warm cache takes some
// tens of milliseconds, so a million tiles is already a run of many hours
// and a key list of tens of megabytes; at level 14 that is a box of about
// 2,400 km by 2,400 km at the equator, more than a country-sized run needs.
// A nearly whole-world box is over 130 million tiles, whose list alone would
// take gigabytes before the first tile.
constexpr std::uint64_t kMaxBoxTiles = 1000000;

// The area read into a single key or a box's list.
struct AreaTiles {
  TileKey single;
  std::vector<TileKey> box;
};

std::string NumberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Refuses an area that names no place in the world: a count of numbers
// other than `expected`, a number that is not finite, or a coordinate
// outside the world. The numbers are longitude, latitude pairs.
void CheckCoordinates(const std::string& area, const std::vector<double>& numbers, std::size_t expected,
                      const char* what) {
  const auto refuse = [&area](const std::string& reason) {
    throw RejectedInput("Invalid area: " + area + " (" + reason + ")");
  };
  if (numbers.size() != expected) {
    refuse(std::string(what) + " needs " + std::to_string(expected) + " numbers, not " +
           std::to_string(numbers.size()));
  }
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const double value = numbers[i];
    if (!std::isfinite(value)) {
      refuse("not a finite number: " + NumberText(value));
    }
    if (i % 2 == 0 && (value < -180.0 || value > 180.0)) {
      refuse("longitude " + NumberText(value) + " is outside -180..180");
    }
    if (i % 2 == 1 && (value < -90.0 || value > 90.0)) {
      refuse("latitude " + NumberText(value) + " is outside -90..90");
    }
  }
}

// Reads the area. Throws RejectedInput for numbers that do not parse or name
// no place, a box with its edges reversed or too many tiles, a tile id that
// does not read, and an area of no known form.
AreaTiles ReadArea(const std::string& area, std::ostream& out, std::ostream& err) {
  AreaTiles tiles;
  const auto numbers = [&area](std::string_view prefix) {
    try {
      return ParseNumberList(area.substr(prefix.size()));
    } catch (const std::bad_alloc&) {
      // A shortage, not a refused area: it ends the run as out of memory.
      throw;
    } catch (const std::exception& error) {
      throw RejectedInput("Invalid area: " + area + " (" + error.what() + ")");
    }
  };
  if (HasPrefix(area, kPointPrefix)) {
    const std::vector<double> point = numbers(kPointPrefix);
    CheckCoordinates(area, point, 2, "a point");
    tiles.single = PointToTileKey(point[0], point[1], out);
  } else if (HasPrefix(area, kBoxPrefix)) {
    const std::vector<double> box = numbers(kBoxPrefix);
    CheckCoordinates(area, box, 4, "a box");
    if (box[1] > box[3]) {
      throw RejectedInput("Invalid area: " + area + " (the south edge " + NumberText(box[1]) +
                          " is above the north edge " + NumberText(box[3]) + ")");
    }
    if (box[0] > box[2]) {
      throw RejectedInput("Invalid area: " + area + " (the west edge " + NumberText(box[0]) +
                          " is east of the east edge " + NumberText(box[2]) + ")");
    }
    const std::uint64_t count = BboxTileCount(box[0], box[1], box[2], box[3]);
    if (count > kMaxBoxTiles) {
      throw RejectedInput("Area too large: " + area + " covers " + std::to_string(count) + " tiles at level " +
                          std::to_string(kAreaTileLevel) + ", more than " + std::to_string(kMaxBoxTiles));
    }
    tiles.box = BboxToTileKeys(box[0], box[1], box[2], box[3], out);
  } else if (HasPrefix(area, kTileIdPrefix)) {
    const std::string id = area.substr(kTileIdPrefix.size());
    // The id is read whole: FromTileId alone would take the digits before a
    // mistyped character ("389114729x") and load that tile.
    const bool digits_only =
        std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    tiles.single = digits_only ? TileKey::FromTileId(id) : TileKey();
    if (!tiles.single.IsValid()) {
      throw RejectedInput("Invalid area: " + area + " (not a tile id: '" + id + "')");
    }
    // The catalog's layers are asked for at one level; a tile of another
    // would load nothing and look like a tile without data.
    if (tiles.single.Level() != kAreaTileLevel) {
      throw RejectedInput("Invalid area: " + area + " (a level-" + std::to_string(tiles.single.Level()) +
                          " tile; the loader loads level-" + std::to_string(kAreaTileLevel) + " tiles)");
    }
  } else {
    err << "Unknown area format: " << area << '\n';
    throw RejectedInput("");
  }
  return tiles;
}

json ReadFilter(const std::string& filter) {
  try {
    return ParseFilterDocument(filter);
  } catch (const std::runtime_error& error) {
    throw RejectedInput(error.what());
  }
}

// A group names the raw files, so it must stay one plain file-name
// component inside the raw folder.
void CheckGroup(const std::string& group) {
  if (group.find('/') != std::string::npos) {
    throw RejectedInput("Invalid layer group: " + group + " (a layer group name cannot hold '/')");
  }
}

}  // namespace

int RunLoader(const std::vector<std::string>& arguments, const MapEngineFactory& make_engine, std::ostream& out,
              std::ostream& err) {
  const std::string program = arguments.empty() ? std::string("loader") : arguments[0];
  const std::string usage = "Usage: " + program + " <layerGroupName> <area>";
  std::string group = kDefaultGroup;
  std::string area = kDefaultArea;
  std::string filter;
  if (arguments.size() >= 3) {
    group = arguments[1];
    area = arguments[2];
    filter = arguments.size() > 3 ? arguments[3] : std::string();
  } else if (arguments.size() == 2) {
    // A group without an area would otherwise load the default group and
    // point, which is not what was asked for.
    err << "Missing area after the layer group: " << arguments[1] << '\n' << usage << '\n';
    return kLoaderExitRejectedInput;
  } else {
    err << usage << '\n';
  }
  out << "Layer Group: " << group << '\n';
  out << "Area Input: " << area << '\n';
  if (filter.size() >= kFilterPrefix.size() && HasPrefix(filter, kFilterPrefix)) {
    filter.erase(0, kFilterPrefix.size());
  }
  out << "Filter string: " << filter << '\n';

  json conditions;
  JsonScopeRelease conditions_release(conditions);
  AreaTiles tiles;
  try {
    CheckGroup(group);
    conditions = ReadFilter(filter);
    tiles = ReadArea(area, out, err);
  } catch (const RejectedInput& rejected) {
    if (rejected.what()[0] != '\0') {
      err << rejected.what() << '\n';
    }
    err << usage << '\n';
    return kLoaderExitRejectedInput;
  }

  // Held until the run returns: the cache and the output files are this
  // run's alone.
  const WorkFolderLock folder_lock;
  if (folder_lock.GetOutcome() == WorkFolderLock::Outcome::kInUse) {
    err << "Error: another loader is using this folder (" << kWorkFolderLockPath
        << " is locked); run again once it has finished, or in another folder" << '\n';
    return kLoaderExitFolderInUse;
  }
  if (folder_lock.GetOutcome() != WorkFolderLock::Outcome::kHeld) {
    err << "Error: the working folder cannot be locked: " << folder_lock.Problem() << '\n';
    return kLoaderExitNothingLoaded;
  }
  for (const auto& [folder, kind] : {std::pair{"./geodata", OutputFolderKind::kGeoData},
                                     std::pair{"./rawdata", OutputFolderKind::kRawData}}) {
    if (const std::size_t removed = RemoveStaleTemporaryFiles(folder, kind); removed > 0) {
      TESK_LOG_INFO(kLoaderLogTag, "Removed %zu temporary files of an earlier run from %s", removed, folder);
    }
  }

  UlvoEngineSettings settings;
  settings.catalog_vkn = kCatalogVkn;
  settings.catalog_version = kCatalogVersion;
  settings.cache_root = CacheRootPath();
  std::unique_ptr<AbstractMapEngine> engine;
  try {
    engine = make_engine(settings);
  } catch (const std::exception&) {
    std::string text;
    const char* cause = CauseOf(std::current_exception(), text);
    err << "Error: the map engine could not be made: " << cause << '\n';
    return kLoaderExitNothingLoaded;
  }
  if (!engine) {
    err << "Error: the map engine could not be made" << '\n';
    return kLoaderExitNothingLoaded;
  }
  TESK_LOG_INFO(kLoaderLogTag, "%s", "引擎初始化成功！");

  LoaderRun run(group, conditions, *engine, out, err);
  if (!tiles.box.empty()) {
    run.RunBox(tiles.box);
  } else {
    run.RunSingle(tiles.single);
  }
  out << "Filter string: " << filter << '\n';
  engine.reset();
  return run.tiles_loaded() > 0 ? kLoaderExitLoaded : kLoaderExitNothingLoaded;
}

}  // namespace sorv::maps::ulvo
