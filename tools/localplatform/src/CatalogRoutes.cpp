/*
 * Answers lookup, metadata, query and blob requests from a catalog folder that is already loaded,
 * without changing it. Lookup lists the base URLs of a catalog's services, and requests to those
 * URLs come in through Catalog, which finds the catalog by its path segment and hands over to
 * Metadata, Query or Blob. These three cut the first five segments off the path and match what is
 * left. A path that fits no route gets 404 before the method is looked at, and a wrong method gets
 * 405 before parameters are read. The Shows overloads decide what is visible, and FindLayer
 * applies them for the routes that list partitions.
 */
#include "tools/localplatform/src/CatalogRoutes.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

#include "platform/core/geo/TileKey.h"
#include "platform/core/utils/JsonDocument.h"
#include "platform/core/utils/JsonWriter.h"
#include "tools/localplatform/src/JsonAnswer.h"

namespace tesk::localplatform::detail {
namespace {

using Catalog = CatalogFolder::Catalog;
using Partition = CatalogFolder::Partition;
using Segments = std::vector<std::string>;

// Inclusive bound on the depth a quad tree request may ask for: 7 is answered, 8 gets a 400.
constexpr std::int32_t kMaxQuadTreeDepth = 7;

test::LoopbackAnswer NotFound(const std::string& message) { return ErrorAnswer(404, 404, message); }
test::LoopbackAnswer BadRequest(const std::string& message) { return ErrorAnswer(400, 400, message); }
test::LoopbackAnswer WrongMethod() { return ErrorAnswer(405, 405, "Method not allowed"); }

// A whole decimal number (an optional '-' and digits, nothing around them).
std::optional<std::int64_t> ParseInteger(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end check is what refuses
  // "12a". A number too large for 64 bits comes back as an error and is refused too, not clamped.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The tile of a decimal tile id, only when the text is exactly the id's
// own spelling.
std::optional<geo::TileKey> ParseTile(const std::string& text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const geo::TileKey tile = geo::TileKey::FromTileId(text);
  // Writing the tile back and comparing refuses a text that parses but is spelled differently, so
  // two different texts cannot name the same tile.
  if (!tile.IsValid() || tile.ToTileId() != text) {
    return std::nullopt;
  }
  return tile;
}

// Optional members of a listing entry. All start out false, so a request without additionalFields
// gets only the data handle and version after the key member.
struct Fields {
  bool data_size = false;
  bool compressed_data_size = false;
  bool crc = false;
  bool checksum = false;
};

// Collects the names from every additionalFields parameter, each of which may hold a
// comma-separated list. Names are compared exactly, and unknown ones are ignored without an error.
Fields AskedFields(const RequestTarget& target) {
  Fields fields;
  const auto [begin, end] = target.query.equal_range("additionalFields");
  for (auto it = begin; it != end; ++it) {
    std::string_view rest = it->second;
    while (true) {
      const std::size_t comma = rest.find(',');
      // With "dataSize,crc" the first pass takes "dataSize" and leaves "crc". The second finds no
      // comma, so substr takes the whole rest and the loop ends.
      const std::string_view name = rest.substr(0, comma);
      // The old value is or-ed in so that a later name cannot clear a field that an earlier one
      // switched on.
      fields.data_size = fields.data_size || name == "dataSize";
      fields.compressed_data_size = fields.compressed_data_size || name == "compressedDataSize";
      fields.crc = fields.crc || name == "crc";
      fields.checksum = fields.checksum || name == "checksum";
      if (comma == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(comma + 1);
    }
  }
  return fields;
}

// The members every listing carries after its key member, then the fields
// the request asked for.
void WritePartitionMembers(JsonWriter& writer, const Partition& partition, const Fields& fields) {
  // Writes into an object the caller has opened and will close, since the key member before these
  // differs: "partition" in plain listings, "subQuadKey" in quad trees.
  writer.Key("dataHandle");
  WriteString(writer, partition.data_handle);
  writer.Key("version");
  writer.Int64(partition.version);
  if (fields.data_size) {
    writer.Key("dataSize");
    writer.Int64(partition.data_size);
  }
  if (fields.compressed_data_size) {
    writer.Key("compressedDataSize");
    writer.Int64(partition.compressed_data_size);
  }
  if (fields.crc) {
    writer.Key("crc");
    WriteString(writer, partition.crc);
  }
  if (fields.checksum) {
    writer.Key("checksum");
    WriteString(writer, partition.checksum);
  }
}

// One listing entry keyed by its partition name.
void WritePartition(JsonWriter& writer, const Partition& partition, const Fields& fields) {
  writer.StartObject();
  writer.Key("partition");
  WriteString(writer, partition.partition);
  WritePartitionMembers(writer, partition, fields);
  writer.EndObject();
}

// Lists the partitions in their stored order. A null `only` lets all of them through, while an
// empty set lets none through, so the two must not be swapped.
test::LoopbackAnswer PartitionList(const std::vector<Partition>& partitions, const Fields& fields,
                                   const std::set<std::string>* only) {
  tesk::json::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  writer.Key("partitions");
  writer.StartArray();
  for (const Partition& partition : partitions) {
    if (only != nullptr && only->count(partition.partition) == 0) {
      continue;
    }
    WritePartition(writer, partition, fields);
  }
  writer.EndArray();
  writer.EndObject();
  return JsonAnswer(200, buffer);
}

}  // namespace

// With a limit of 5, version 3 is hidden if it depends on version 6 of a catalog in the folder,
// but shows if the folder does not hold that catalog. Entries count whether or not they are marked
// direct, and the dependencies of a dependency are not followed.
bool CatalogRoutes::Shows(const CatalogFolder::Version& version) const {
  if (version.version > visible_up_to_) {
    return false;
  }
  return std::none_of(version.dependencies.begin(), version.dependencies.end(), [this](const auto& dependency) {
    return dependency.version > visible_up_to_ && folder_.Find(dependency.vkn) != nullptr;
  });
}

bool CatalogRoutes::Shows(const CatalogFolder::Catalog& catalog, std::int64_t version) const {
  const auto known = std::find_if(catalog.versions.begin(), catalog.versions.end(),
                                  [version](const auto& entry) { return entry.version == version; });
  // A number the catalog does not list has no dependencies to examine, so only the limit decides.
  // A true result therefore does not prove that the version exists; FindLayer checks that
  // separately.
  return known == catalog.versions.end() ? version <= visible_up_to_ : Shows(*known);
}

test::LoopbackAnswer CatalogRoutes::Lookup(const std::string& method, const RequestTarget& target) const {
  const Segments& segments = target.segments;
  if (segments.size() == 4 && segments[2] == "platform" && segments[3] == "apis") {
    if (method != "GET") {
      return WrongMethod();
    }
    return test::LoopbackAnswer(200, "[]").Header("Content-Type", "application/json");
  }
  if (segments.size() != 5 || segments[2] != "resources" || segments[4] != "apis") {
    return NotFound("Not found");
  }
  if (method != "GET") {
    return WrongMethod();
  }
  const CatalogFolder::Catalog* catalog = folder_.Find(segments[3]);
  if (catalog == nullptr) {
    return NotFound("Resource not found");
  }
  tesk::json::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartArray();
  // The first element spells out the pair type because the bare braces after it give the compiler
  // nothing to deduce from. The two words differ for "blob", whose URL path says "blobstore".
  for (const auto& [api, service] : {std::pair<const char*, const char*>{"metadata", "metadata"},
                                     {"query", "query"},
                                     {"blob", "blobstore"}}) {
    writer.StartObject();
    writer.Key("api");
    writer.String(api);
    writer.Key("version");
    writer.String("v1");
    writer.Key("baseURL");
    // The path must agree with what Catalog() reads back: the service at segment 2, "catalogs" at
    // 3 and the vkn at 4.
    WriteString(writer, origin_ + "/direct/v1/" + service + "/catalogs/" + catalog->vkn);
    writer.Key("parameters");
    writer.StartObject();
    writer.EndObject();
    writer.EndObject();
  }
  writer.EndArray();
  // Clients may reuse this answer for an hour. It does not depend on the visibility limit, so a
  // change of that limit does not make it stale.
  return JsonAnswer(200, buffer).Header("Cache-Control", "max-age=3600");
}

test::LoopbackAnswer CatalogRoutes::Catalog(const std::string& method, const RequestTarget& target,
                                            const std::string& body) const {
  const Segments& segments = target.segments;
  // Six segments mean that at least one follows the catalog's, so the handlers below can slice
  // from index 5 and get a non-empty rest.
  if (segments.size() < 6 || segments[3] != "catalogs") {
    return NotFound("Not found");
  }
  const CatalogFolder::Catalog* catalog = folder_.Find(segments[4]);
  if (catalog == nullptr) {
    return NotFound("Catalog not found");
  }
  if (segments[2] == "metadata") {
    return Metadata(*catalog, method, target, body);
  }
  if (segments[2] == "query") {
    return Query(*catalog, method, target);
  }
  if (segments[2] == "blobstore") {
    return Blob(*catalog, method, target);
  }
  return NotFound("Not found");
}

test::LoopbackAnswer CatalogRoutes::Metadata(const CatalogFolder::Catalog& catalog, const std::string& method,
                                             const RequestTarget& target, const std::string& body) const {
  const Segments rest(target.segments.begin() + 5, target.segments.end());
  // Points into catalog.versions and keeps its order. The "latest" route takes the last element
  // and "compatibles" walks backwards, so both rely on the versions being stored in ascending
  // order.
  std::vector<const CatalogFolder::Version*> visible;
  for (const auto& version : catalog.versions) {
    if (Shows(version)) {
      visible.push_back(&version);
    }
  }

  if (rest == Segments{"versions", "latest"}) {
    if (method != "GET") {
      return WrongMethod();
    }
    // A catalog whose versions are all hidden is answered like one that has none.
    if (visible.empty()) {
      return NotFound("Catalog has no version");
    }
    tesk::json::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("version");
    writer.Int64(visible.back()->version);
    writer.EndObject();
    return JsonAnswer(200, buffer);
  }

  if (rest == Segments{"versions"}) {
    if (method != "GET") {
      return WrongMethod();
    }
    // The defaults leave the range open at both ends: -1 lies below version 0, so a request
    // without parameters lists every visible version from 0 up.
    const auto start = ParseInteger(target.Query("startVersion").value_or("-1"));
    const auto end = ParseInteger(target.Query("endVersion").value_or(std::to_string(INT64_MAX)));
    if (!start || !end) {
      return BadRequest("Invalid startVersion or endVersion");
    }
    tesk::json::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("versions");
    writer.StartArray();
    for (const auto* version : visible) {
      // The start is exclusive and the end inclusive: startVersion=2 and endVersion=5 list 3, 4
      // and 5. A start at or above the end gives an empty list, not an error.
      if (version->version <= *start || version->version > *end) {
        continue;
      }
      writer.StartObject();
      writer.Key("version");
      writer.Int64(version->version);
      writer.Key("timestamp");
      writer.Int64(version->timestamp);
      writer.Key("dependencies");
      writer.StartArray();
      for (const auto& dependency : version->dependencies) {
        writer.StartObject();
        writer.Key("direct");
        writer.Bool(dependency.direct);
        writer.Key("vkn");
        WriteString(writer, dependency.vkn);
        writer.Key("version");
        writer.Int64(dependency.version);
        writer.EndObject();
      }
      writer.EndArray();
      writer.Key("partitionCounts");
      writer.StartObject();
      for (const auto& [layer, count] : version->partition_counts) {
        // The length is passed along so that the name is not cut at an embedded null character.
        writer.Key(layer.data(), static_cast<rapidjson::SizeType>(layer.size()));
        writer.Int64(count);
      }
      writer.EndObject();
      writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return JsonAnswer(200, buffer);
  }

  if (rest == Segments{"versions", "compatibles"}) {
    if (method != "POST") {
      return WrongMethod();
    }
    // A missing limit becomes an empty text, which ParseInteger refuses, so the parameter is
    // mandatory here.
    const auto limit = ParseInteger(target.Query("limit").value_or(""));
    tesk::json::Document request;
    // The iterative parser keeps its state on the heap, so a deeply nested body cannot exhaust the
    // call stack.
    request.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
    // The order matters: the type is tested before HasMember, and HasMember before the [] access,
    // because RapidJSON asserts on a member that is absent.
    if (!limit || request.HasParseError() || !request.IsObject() || !request.HasMember("dependencies") ||
        !request["dependencies"].IsArray()) {
      return BadRequest("Invalid limit or dependencies");
    }
    // All pairs are read before any output is written, so one bad entry refuses the whole request.
    std::vector<std::pair<std::string, std::int64_t>> wanted;
    for (const auto& dependency : request["dependencies"].GetArray()) {
      if (!dependency.IsObject() || !dependency.HasMember("vkn") || !dependency["vkn"].IsString() ||
          !dependency.HasMember("version") || !dependency["version"].IsInt64()) {
        return BadRequest("Invalid dependency");
      }
      wanted.emplace_back(dependency["vkn"].GetString(), dependency["version"].GetInt64());
    }
    tesk::json::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("versions");
    writer.StartArray();
    std::int64_t listed = 0;
    // Goes from the newest version down and stops once `limit` versions are listed. A limit of
    // zero or less gives an empty list.
    for (auto it = visible.rbegin(); it != visible.rend() && listed < *limit; ++it) {
      const auto& dependencies = (*it)->dependencies;
      // Each wanted pair must be present with exactly that version; further dependencies do not
      // matter. Wanting A at 3 matches a version with A at 3 and B at 1, but not one with A at 4.
      // An empty list of wanted pairs matches every visible version.
      const bool holds_all = std::all_of(wanted.begin(), wanted.end(), [&](const auto& pair) {
        return std::any_of(dependencies.begin(), dependencies.end(), [&](const auto& dependency) {
          return dependency.vkn == pair.first && dependency.version == pair.second;
        });
      });
      if (!holds_all) {
        continue;
      }
      // Counted only after a match, so versions that were passed over do not use up the limit.
      ++listed;
      writer.StartObject();
      writer.Key("version");
      writer.Int64((*it)->version);
      writer.Key("sharedDependencies");
      writer.StartArray();
      // Repeats the pairs from the request, not the version's full dependency list.
      for (const auto& [vkn, version] : wanted) {
        writer.StartObject();
        writer.Key("vkn");
        WriteString(writer, vkn);
        writer.Key("version");
        writer.Int64(version);
        writer.EndObject();
      }
      writer.EndArray();
      writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return JsonAnswer(200, buffer);
  }

  if (rest.size() == 3 && rest[0] == "layers" && rest[2] == "partitions") {
    if (method != "GET") {
      return WrongMethod();
    }
    const LayerAt layer = FindLayer(catalog, rest[1], target.Query("version"));
    if (layer.refusal) {
      return *layer.refusal;
    }
    return PartitionList(*layer.list, AskedFields(target), nullptr);
  }
  return NotFound("Not found");
}

// Sets either `refusal` or `list`, so callers must test `refusal` before they dereference `list`.
// The version is checked first, then the layer, then the layer at that version.
CatalogRoutes::LayerAt CatalogRoutes::FindLayer(const CatalogFolder::Catalog& catalog, const std::string& layer,
                                                const std::optional<std::string>& version_text) const {
  LayerAt found;
  std::optional<std::int64_t> version;
  if (version_text) {
    version = ParseInteger(*version_text);
    if (!version) {
      found.refusal = BadRequest("Invalid version");
      return found;
    }
  } else {
    // The last visible entry wins, which is the same version that "versions/latest" reports. If
    // none shows, `version` stays empty and the check below refuses.
    for (const auto& known : catalog.versions) {
      if (Shows(known)) {
        version = known.version;
      }
    }
  }
  // Shows() alone would accept an unlisted number below the limit, so the version must also be one
  // the catalog lists.
  const bool listed = version && std::any_of(catalog.versions.begin(), catalog.versions.end(), [&](const auto& v) {
                        return v.version == *version;
                      });
  if (!listed || !Shows(catalog, *version)) {
    found.refusal = NotFound("Version not found");
    return found;
  }
  const auto by_version = catalog.layers.find(layer);
  if (by_version == catalog.layers.end()) {
    found.refusal = NotFound("Layer not found");
    return found;
  }
  // The version must match exactly; there is no fallback to an earlier list of the same layer.
  const auto at = by_version->second.find(*version);
  if (at == by_version->second.end()) {
    found.refusal = NotFound("Layer not found at this version");
    return found;
  }
  // Points into the catalog's own data, so it stays usable only while the folder is alive and
  // unchanged.
  found.list = &at->second;
  return found;
}

test::LoopbackAnswer CatalogRoutes::Query(const CatalogFolder::Catalog& catalog, const std::string& method,
                                          const RequestTarget& target) const {
  const Segments rest(target.segments.begin() + 5, target.segments.end());
  if (rest.size() == 3 && rest[0] == "layers" && rest[2] == "partitions") {
    if (method != "GET") {
      return WrongMethod();
    }
    const LayerAt layer = FindLayer(catalog, rest[1], target.Query("version"));
    if (layer.refusal) {
      return *layer.refusal;
    }
    // Ids the layer does not hold are left out, not refused.
    std::set<std::string> ids;
    // The parameter may be repeated, and the set drops duplicates. Without it the set is empty and
    // so is the answer, unlike the metadata route, which lists the whole layer.
    const auto [begin, end] = target.query.equal_range("partition");
    for (auto it = begin; it != end; ++it) {
      ids.insert(it->second);
    }
    return PartitionList(*layer.list, AskedFields(target), &ids);
  }

  // layers/{layer}[/versions/{version}]/quadkeys/{root}/depths/{depth}
  const bool versioned = rest.size() == 8 && rest[2] == "versions";
  // Index of "quadkeys". Without a version the root is at 3 and the depth at 5; with one they move
  // to 5 and 7.
  const std::size_t at = versioned ? 4 : 2;
  // The length test comes first because the comparisons after it index into `rest`.
  if ((rest.size() != 6 && !versioned) || rest[0] != "layers" || rest[at] != "quadkeys" ||
      rest[at + 2] != "depths") {
    return NotFound("Not found");
  }
  if (method != "GET") {
    return WrongMethod();
  }
  const auto root = ParseTile(rest[at + 1]);
  const auto depth = ParseInteger(rest[at + 3]);
  if (!root || !depth || *depth < 0 || *depth > kMaxQuadTreeDepth) {
    return BadRequest("Invalid quad key or depth");
  }
  const LayerAt layer = FindLayer(catalog, rest[1], versioned ? std::optional<std::string>(rest[3]) : std::nullopt);
  if (layer.refusal) {
    return *layer.refusal;
  }
  const Fields fields = AskedFields(target);
  tesk::json::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  writer.Key("subQuads");
  writer.StartArray();
  for (const Partition& partition : *layer.list) {
    const auto tile = ParseTile(partition.partition);
    // Keeps the root itself and tiles below it, at most `depth` levels down: a root at level 10
    // with depth 2 takes levels 10 to 12. Partitions whose names are not tile ids are skipped.
    if (!tile || tile->Level() < root->Level() || tile->Level() - root->Level() > *depth ||
        (*tile != *root && !tile->IsChildOf(*root))) {
      continue;
    }
    writer.StartObject();
    writer.Key("subQuadKey");
    // The key is computed for the number of levels between tile and root, which is 0 for the root,
    // not for the tile's absolute level.
    WriteString(writer, std::to_string(geo::QuadKey64SubKey(tile->ToQuadKey64(), tile->Level() - root->Level())));
    WritePartitionMembers(writer, partition, fields);
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("parentQuads");
  writer.StartArray();
  // A second pass finds the tiles above the root. The depth does not bound them, and they carry
  // their full partition name because a key relative to the root cannot express them.
  for (const Partition& partition : *layer.list) {
    const auto tile = ParseTile(partition.partition);
    if (!tile || !root->IsChildOf(*tile)) {
      continue;
    }
    WritePartition(writer, partition, fields);
  }
  writer.EndArray();
  writer.EndObject();
  return JsonAnswer(200, buffer);
}

test::LoopbackAnswer CatalogRoutes::Blob(const CatalogFolder::Catalog& catalog, const std::string& method,
                                         const RequestTarget& target) const {
  const Segments rest(target.segments.begin() + 5, target.segments.end());
  if (rest.size() != 4 || rest[0] != "layers" || rest[2] != "data") {
    return NotFound("Not found");
  }
  if (method != "GET") {
    return WrongMethod();
  }
  const auto layer = catalog.blobs.find(rest[1]);
  if (layer == catalog.blobs.end()) {
    return NotFound("Layer not found");
  }
  const auto blob = layer->second.find(rest[3]);
  // Blobs are asked for without a version, so the first version recorded with the blob decides.
  // With a limit of 5, a blob first seen in version 6 gets the same 404 as an unknown handle.
  if (blob == layer->second.end() || !Shows(catalog, blob->second.first_version)) {
    return NotFound("Data not found");
  }
  test::LoopbackAnswer answer(200);
  answer.body = blob->second.bytes;
  return answer.Header("Content-Type", "application/octet-stream");
}

}  // namespace tesk::localplatform::detail
