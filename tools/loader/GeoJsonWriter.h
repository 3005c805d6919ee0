#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/loader/ReplaceFile.h"

// The writer of a layer group's GeoJSON file, which collects the features of
// every tile of a run, and the summary of the routing GeoJSON file.
//
// The file is one FeatureCollection, indented by four spaces, members in
// name order ("features" before "type"), non-ASCII text as UTF-8 and no line
// end after the final "}". Every call replaces the whole file: the new
// contents go to a new file beside it that then replaces it, so a call that
// fails leaves the previous file whole. An append to a file that this process
// wrote last and that nobody changed since copies its bytes up to the end of
// the features array and adds the new features' text, which gives the same
// bytes as a dump of the whole grown collection; any other file is read and
// parsed.
//
// Runs on the loader's main thread, one tile after the other.
namespace sorv::maps::ulvo {

/// The routing GeoJSON file that PrintRoutingTotalLength reads. Nothing of
/// the loader writes it.
inline constexpr const char* kRoutingGeoJsonPath = "./geodata/routing.geojson";

/// Adds the features of `source` (a FeatureCollection) that pass `filter`
/// (FeatureMatchesFilter) to the file at `path`: to an empty collection when
/// `overwrite` is set, else to the collection the file holds (its other
/// members kept, text after its first JSON value dropped). Throws
/// std::runtime_error:
///   "Failed to open existing GeoJSON file: " + path + ": " + reason
///   "Failed to parse existing GeoJSON: " + the parser's text
///   "Existing GeoJSON does not contain a valid 'features' array"
///   "Failed to open GeoJSON file for writing: " + path + ": " + reason
///   "Failed to write GeoJSON to file: " + path + ": " + reason
/// where the reason is the system's text ("No space left on device"),
/// and the JSON library's error for text that is not UTF-8.
void WriteGeoJson(const std::string& path, const nlohmann::json& source, bool overwrite,
                  const nlohmann::json& filter);

/// The same in two steps, for a writer whose other files must agree with
/// this one: StageGeoJson writes the new file whole to `staged` (see
/// StagedFile) and throws what WriteGeoJson throws for it, leaving the file
/// at `path` as it is; PlaceGeoJson then puts it in place, false with errno
/// set when the rename fails (the file then as it was). Placing needs no
/// memory.
void StageGeoJson(const std::string& path, const nlohmann::json& source, bool overwrite,
                  const nlohmann::json& filter, StagedFile& staged);
bool PlaceGeoJson(StagedFile& staged, const std::string& path) noexcept;

/// Throws WriteGeoJson's "Failed to write GeoJSON to file: " error for a
/// PlaceGeoJson that failed with `reason`.
[[noreturn]] void ThrowGeoJsonNotPlaced(const std::string& path, int reason);

/// Prints "Total length: " and the sum of the features' "properties"."length"
/// of the routing GeoJSON file to `out`; any failure to read a file that is
/// there prints "Error: " and its text to `err` instead, and no file at all
/// prints nothing. Never throws.
void PrintRoutingTotalLength(std::ostream& out, std::ostream& err);

/// The same over the file at `path`.
void PrintRoutingTotalLength(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace sorv::maps::ulvo
