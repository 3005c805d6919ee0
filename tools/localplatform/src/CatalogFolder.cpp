/*
 * Turns a manifest's JSON and the blob files it names into in-memory catalogs, all or nothing: the
 * first problem ends the load and no partial result comes out. Load reads the manifest text and
 * hands it to FromManifest, which parses it and builds one catalog after another. The small
 * readers below check presence, type and range, and throw LoadError with a text saying where the
 * problem lies. FromManifest catches it, so callers see only an empty optional and the reason. One
 * table of file contents spans the whole load, so entries naming the same file share one buffer.
 */
#include "tools/localplatform/CatalogFolder.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/core/utils/JsonDocument.h"

namespace tesk::localplatform {
namespace {

constexpr std::int64_t kMaxNumber = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kBlobFolder = "blobs/";

using Json = tesk::json::Value;

// A thrown reason ends the load; Load turns it into its error text.
struct LoadError {
  std::string reason;
};

[[noreturn]] void Fail(const std::string& reason) { throw LoadError{reason}; }

// The result points into the parsed document, so it must not outlive it. `where` only serves as
// the start of the error text.
const Json& Member(const Json& object, const char* name, const std::string& where) {
  if (!object.IsObject()) {
    Fail(where + " is not an object");
  }
  const auto found = object.FindMember(name);
  if (found == object.MemberEnd()) {
    Fail(where + " lacks \"" + name + "\"");
  }
  return found->value;
}

std::string String(const Json& object, const char* name, const std::string& where) {
  const Json& value = Member(object, name, where);
  if (!value.IsString()) {
    Fail(where + "'s \"" + name + "\" is not a string");
  }
  // The explicit length keeps text after an embedded zero character.
  return std::string(value.GetString(), value.GetStringLength());
}

// Only JSON integers pass: 5 is taken, while 5.0, which the parser holds as a double, and -1 are
// refused.
std::int64_t Number(const Json& object, const char* name, const std::string& where,
                    std::int64_t max = kMaxNumber) {
  const Json& value = Member(object, name, where);
  if (!value.IsInt64() || value.GetInt64() < 0 || value.GetInt64() > max) {
    Fail(where + "'s \"" + name + "\" is not a number in 0.." + std::to_string(max));
  }
  return value.GetInt64();
}

const Json& Array(const Json& object, const char* name, const std::string& where) {
  const Json& value = Member(object, name, where);
  if (!value.IsArray()) {
    Fail(where + "'s \"" + name + "\" is not an array");
  }
  return value;
}

// Without "/" among the allowed characters, and with "." and ".." refused, a name can only mean an
// entry directly inside the blob folder. Upper-case letters are refused too.
bool IsBlobFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_' || c == '.' || c == '-';
  });
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    Fail("cannot read " + path);
  }
  std::ostringstream bytes;
  // For an empty file this sets the fail state of `bytes`, not of `file`, so an empty blob loads
  // as an empty string.
  bytes << file.rdbuf();
  if (file.bad()) {
    Fail("cannot read " + path);
  }
  return std::move(bytes).str();
}

CatalogFolder::Version ReadVersion(const Json& json, const std::string& where) {
  CatalogFolder::Version version;
  version.version = Number(json, "version", where);
  version.timestamp = Number(json, "timestamp", where, std::numeric_limits<std::int64_t>::max());
  for (const Json& dependency : Array(json, "dependencies", where).GetArray()) {
    const std::string place = where + " dependency";
    const Json& direct = Member(dependency, "direct", place);
    if (!direct.IsBool()) {
      Fail(place + "'s \"direct\" is not a boolean");
    }
    version.dependencies.push_back({direct.GetBool(), String(dependency, "vkn", place),
                                    Number(dependency, "version", place)});
  }
  const Json& counts = Member(json, "partitionCounts", where);
  if (!counts.IsObject()) {
    Fail(where + "'s \"partitionCounts\" is not an object");
  }
  for (const auto& count : counts.GetObject()) {
    if (!count.value.IsInt64() || count.value.GetInt64() < 0 || count.value.GetInt64() > kMaxNumber) {
      Fail(where + " has a partition count out of range");
    }
    // Assignment means that a partition count listed twice keeps the last value.
    version.partition_counts[std::string(count.name.GetString(), count.name.GetStringLength())] =
        count.value.GetInt64();
  }
  return version;
}

// The crc and checksum must be strings but may be empty; neither they nor the compressed size are
// compared with the blob's content.
CatalogFolder::Partition ReadPartition(const Json& json, const std::string& where) {
  CatalogFolder::Partition partition;
  partition.partition = String(json, "partition", where);
  partition.version = Number(json, "version", where);
  partition.data_handle = String(json, "dataHandle", where);
  partition.data_size = Number(json, "dataSize", where);
  partition.compressed_data_size = Number(json, "compressedDataSize", where);
  partition.crc = String(json, "crc", where);
  partition.checksum = String(json, "checksum", where);
  if (partition.partition.empty() || partition.data_handle.empty()) {
    Fail(where + " has an empty partition name or data handle");
  }
  return partition;
}

CatalogFolder::Catalog ReadCatalog(const Json& json, const std::string& folder,
                                   std::map<std::string, std::shared_ptr<const std::string>>& files) {
  CatalogFolder::Catalog catalog;
  catalog.vkn = String(json, "vkn", "a catalog");
  const std::string where = "catalog " + catalog.vkn;
  for (const Json& version : Array(json, "versions", where).GetArray()) {
    catalog.versions.push_back(ReadVersion(version, where + " version"));
    // Equal neighbours fail as well, so versions are unique: 3, 5 loads, while 3, 3 and 5, 3 do
    // not.
    if (catalog.versions.size() > 1 &&
        catalog.versions[catalog.versions.size() - 2].version >= catalog.versions.back().version) {
      Fail(where + ": versions are not ascending");
    }
  }
  const Json& layers = Member(json, "layers", where);
  if (!layers.IsObject()) {
    Fail(where + "'s \"layers\" is not an object");
  }
  for (const auto& layer : layers.GetObject()) {
    const std::string layer_id(layer.name.GetString(), layer.name.GetStringLength());
    const std::string layer_where = where + " layer " + layer_id;
    if (!layer.value.IsObject()) {
      Fail(layer_where + " is not an object");
    }
    // Both entries are made before any version is read, so a layer with an empty object is still
    // known to the catalog.
    auto& by_version = catalog.layers[layer_id];
    auto& blobs = catalog.blobs[layer_id];
    for (const auto& at_version : layer.value.GetObject()) {
      const std::string version_text(at_version.name.GetString(), at_version.name.GetStringLength());
      std::int64_t version = -1;
      for (const auto& known : catalog.versions) {
        // Comparing texts accepts just the plain decimal form: for version 7 the key "7" matches
        // and "07" does not. Since listed versions are never negative, -1 can stand for no match.
        if (std::to_string(known.version) == version_text) {
          version = known.version;
        }
      }
      if (version < 0) {
        Fail(layer_where + " names version \"" + version_text + "\", which the catalog does not list");
      }
      if (!at_version.value.IsArray()) {
        Fail(layer_where + " at " + version_text + " is not an array");
      }
      // An empty array still leaves an entry here, which sets a version with no partitions apart
      // from one the layer does not mention.
      auto& partitions = by_version[version];
      for (const Json& entry : at_version.value.GetArray()) {
        const std::string place = layer_where + " at " + version_text;
        partitions.push_back(ReadPartition(entry, place));
        const std::string file = String(entry, "file", place);
        // The min keeps substr from throwing std::out_of_range, which FromManifest does not catch.
        // A short text such as "blob" gives position 4 and an empty name, which is then refused.
        const std::string_view name = std::string_view(file).substr(std::min(file.size(), kBlobFolder.size()));
        if (file.compare(0, kBlobFolder.size(), kBlobFolder) != 0 || !IsBlobFileName(name)) {
          Fail(place + " names the file \"" + file + "\", which is not blobs/<[0-9a-z_.-]+>");
        }
        // A file is read on first mention only; later mentions, also from other catalogs, get the
        // same pointer.
        auto& bytes = files[file];
        if (!bytes) {
          bytes = std::make_shared<const std::string>(ReadFile(folder + "/" + file));
        }
        // Checked for each entry, not just on the first read, since two entries may state
        // different sizes for one file.
        if (static_cast<std::int64_t>(bytes->size()) != partitions.back().data_size) {
          Fail(place + ": " + file + " does not hold dataSize bytes");
        }
        // Comparing pointers is enough because `files` holds one buffer per path. Two files with
        // identical content under one handle are therefore still refused.
        auto [blob, added] = blobs.try_emplace(partitions.back().data_handle, CatalogFolder::Blob{bytes, version});
        if (!added && blob->second.bytes != bytes) {
          Fail(place + ": data handle " + partitions.back().data_handle + " names two files");
        }
        // Manifest keys may come in any order: if "10" is read before "2", the blob starts with 10
        // and drops to 2 here.
        blob->second.first_version = std::min(blob->second.first_version, version);
      }
      // Sorting waits until the list is complete, because the loop relies on back() being the
      // entry just added.
      std::sort(partitions.begin(), partitions.end(),
                [](const auto& a, const auto& b) { return a.partition < b.partition; });
    }
  }
  return catalog;
}

}  // namespace

std::optional<CatalogFolder> CatalogFolder::Load(const std::string& folder, std::string& error) {
  std::string text;
  try {
    text = ReadFile(folder + "/manifest.json");
  } catch (const LoadError& failure) {
    error = failure.reason;
    return std::nullopt;
  }
  return FromManifest(text, folder, error);
}

std::optional<CatalogFolder> CatalogFolder::FromManifest(const std::string& manifest_text, const std::string& folder,
                                                         std::string& error) {
  try {
    tesk::json::Document manifest;
    // The iterative parser keeps its state on the heap, so deeply nested input cannot exhaust the
    // call stack.
    manifest.Parse<rapidjson::kParseIterativeFlag>(manifest_text.data(), manifest_text.size());
    if (manifest.HasParseError()) {
      Fail(folder + "/manifest.json is not JSON");
    }
    if (Number(manifest, "format", "the manifest") != 1) {
      Fail("the manifest's format is not 1");
    }
    CatalogFolder loaded;
    std::map<std::string, std::shared_ptr<const std::string>> files;
    for (const Json& json : Array(manifest, "catalogs", "the manifest").GetArray()) {
      Catalog catalog = ReadCatalog(json, folder, files);
      // Copied first, because the key and the error text are needed after the catalog has been
      // moved from.
      const std::string vkn = catalog.vkn;
      if (!loaded.catalogs_.emplace(vkn, std::move(catalog)).second) {
        Fail("the manifest lists " + vkn + " twice");
      }
    }
    return loaded;
  } catch (const LoadError& failure) {
    // `error` is written on failure only; other exceptions, such as a failed allocation, pass
    // through to the caller.
    error = failure.reason;
    return std::nullopt;
  }
}

// The pointer refers to an element of this folder's map and must not be used after the map is
// gone.
const CatalogFolder::Catalog* CatalogFolder::Find(const std::string& vkn) const {
  const auto found = catalogs_.find(vkn);
  return found == catalogs_.end() ? nullptr : &found->second;
}

}  // namespace tesk::localplatform
