#include "tools/loader/GeoJsonWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/core/thread/OutOfMemory.h"
#include "tools/loader/FeatureFilter.h"
#include "tools/loader/GeoJsonAppender.h"
#include "tools/loader/JsonTeardown.h"
#include "tools/loader/ReplaceFile.h"

namespace sorv::maps::ulvo {
namespace {

using nlohmann::json;

json ReadExistingCollection(const std::string& path) {
  errno = 0;
  std::ifstream file(path);
  if (!file) {
    // The stream's open leaves the system's reason in errno.
    const int reason = errno;
    throw std::runtime_error("Failed to open existing GeoJSON file: " + path + ": " +
                             (reason != 0 ? std::strerror(reason) : "cannot be opened"));
  }
  json document;
  JsonUnwindGuard guard(document);
  try {
    // The stream form reads one value and leaves what follows unread.
    file >> document;
  } catch (const json::parse_error& error) {
    throw std::runtime_error(std::string("Failed to parse existing GeoJSON: ") + error.what());
  }
  const auto features = document.is_object() ? document.find("features") : document.end();
  if (!document.is_object() || features == document.end() || !features->is_array()) {
    throw std::runtime_error("Existing GeoJSON does not contain a valid 'features' array");
  }
  return document;
}

json FeaturesPassingFilter(const json& source, const json& filter) {
  json passed = json::array();
  JsonUnwindGuard guard(passed);
  for (const json& feature : source.at("features")) {
    if (FeatureMatchesFilter(feature, filter)) {
      // Placed first and copied into its place: a copy that runs out of
      // memory leaves its part inside the guarded array.
      CopyInto(feature, passed.emplace_back());
    }
  }
  return passed;
}

// `reason` is the errno the failed step left.
void ThrowUnlessReplaced(ReplaceFileResult result, const std::string& path, int reason) {
  switch (result) {
    case ReplaceFileResult::kReplaced:
      return;
    case ReplaceFileResult::kOpenFailed:
      throw std::runtime_error("Failed to open GeoJSON file for writing: " + path + ": " + std::strerror(reason));
    case ReplaceFileResult::kWriteFailed:
      break;
  }
  ThrowGeoJsonNotPlaced(path, reason);
}

// The files this process wrote, so that appending to them costs what the
// new features cost rather than a parse and dump of the whole file.
GeoJsonAppender& WrittenGeoJsonFiles() {
  static GeoJsonAppender appender;
  return appender;
}

}  // namespace

void StageGeoJson(const std::string& path, const json& source, bool overwrite, const json& filter,
                  StagedFile& staged) {
  GeoJsonAppender& appender = WrittenGeoJsonFiles();
  if (!overwrite) {
    const auto appended = appender.Append(
        path, [&] { return FeaturesPassingFilter(source, filter); }, staged);
    if (appended) {
      ThrowUnlessReplaced(*appended, path, errno);
      return;
    }
  }
  json output = json::object();
  JsonScopeRelease output_release(output);
  if (overwrite) {
    output["type"] = "FeatureCollection";
    output["features"] = json::array();
  } else {
    output = ReadExistingCollection(path);
  }
  json& features = output["features"];
  json passed = FeaturesPassingFilter(source, filter);
  JsonScopeRelease passed_release(passed);
  for (json& feature : passed) {
    features.push_back(std::move(feature));
  }
  const std::string text = output.dump(4, ' ', false, json::error_handler_t::strict);
  const ReplaceFileResult result = staged.Stage(path, text);
  const int reason = errno;
  if (result == ReplaceFileResult::kReplaced) {
    appender.Expect(path, text);
  } else {
    appender.Forget(path);
  }
  ThrowUnlessReplaced(result, path, reason);
}

bool PlaceGeoJson(StagedFile& staged, const std::string& path) noexcept {
  if (!staged.Staged()) {
    return true;
  }
  GeoJsonAppender& appender = WrittenGeoJsonFiles();
  if (!staged.Place()) {
    const int reason = errno;
    appender.Forget(path);
    errno = reason;
    return false;
  }
  appender.Placed(path);
  return true;
}

void ThrowGeoJsonNotPlaced(const std::string& path, int reason) {
  throw std::runtime_error("Failed to write GeoJSON to file: " + path + ": " + std::strerror(reason));
}

void WriteGeoJson(const std::string& path, const json& source, bool overwrite, const json& filter) {
  StagedFile staged;
  StageGeoJson(path, source, overwrite, filter, staged);
  if (!PlaceGeoJson(staged, path)) {
    ThrowGeoJsonNotPlaced(path, errno);
  }
}

namespace {
// Written as a literal: the total is the run's last summary, and memory that
// ran out for it must still be said without any of its own.
void PrintTotalOutOfMemory(std::ostream& err) {
  ::tesk::thread::NoteOutOfMemory();
  err << "Error: out of memory (std::bad_alloc)\n";
}
}  // namespace

void PrintRoutingTotalLength(std::ostream& out, std::ostream& err) {
  try {
    PrintRoutingTotalLength(kRoutingGeoJsonPath, out, err);
  } catch (const std::bad_alloc&) {
    // The path's own text could not be made.
    PrintTotalOutOfMemory(err);
  }
}

void PrintRoutingTotalLength(const std::string& path, std::ostream& out, std::ostream& err) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) {
    // No run of this loader wrote one: there is no total to give.
    return;
  }
  try {
    std::string text;
    if (std::ifstream file(path); file) {
      text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // Parsed into a released value: json::parse would drop a value it only
    // half built, allocating, when memory runs out inside it.
    json document;
    JsonScopeRelease release(document);
    ParseJsonInto(text, document);
    double total = 0.0;
    for (const json& feature : document["features"]) {
      if (!feature.is_object()) {
        continue;
      }
      const auto properties = feature.find("properties");
      if (properties == feature.end() || !properties->is_object()) {
        continue;
      }
      if (const auto length = properties->find("length"); length != properties->end()) {
        total += length->get<double>();
      }
    }
    // Formatted on the stack (%g is the stream's own default form): a
    // stream that runs out of memory would drop the line without a word.
    char line[64];
    std::snprintf(line, sizeof(line), "Total length: %g\n", total);
    out << line;
  } catch (const std::bad_alloc&) {
    PrintTotalOutOfMemory(err);
  } catch (const std::exception& error) {
    err << "Error: " << error.what() << '\n';
  }
}

}  // namespace sorv::maps::ulvo
