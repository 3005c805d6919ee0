/*
 * Builds catalog folders on disk for the tests, and offers a small ready-made sample of two
 * catalogs. Callers describe catalogs as plain structs; Write streams them into one JSON manifest
 * and drops each partition's content into a blob file on the way. Handles, sizes and checksums are
 * derived from the content, so manifest and blobs agree by construction, and tests can compute the
 * handle they expect from the same bytes.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/core/utils/Crc32c.h"
#include "platform/core/utils/JsonWriter.h"
#include "platform/core/utils/Md5.h"

namespace tesk::localplatform::testing {

/// Writes catalog folders in the form the local platform service reads, for
/// its tests: "manifest.json" and one file per distinct blob under "blobs/".
struct CatalogFolderWriter {
  struct Entry {
    std::string partition;
    /// The version at which the content last changed.
    std::int64_t version = 0;
    // The content itself; handle, sizes, crc and checksum in the manifest are computed from it.
    std::string bytes;
  };
  // Another catalog at a fixed version; Write marks each one as direct.
  struct Dependency {
    std::string vkn;
    std::int64_t version = 0;
  };
  struct Version {
    std::int64_t version = 0;
    std::int64_t timestamp = 0;
    std::vector<Dependency> dependencies;
  };
  struct Catalog {
    std::string vkn;
    std::vector<Version> versions;
    /// Layer, version, the complete list at that version.
    std::map<std::string, std::map<std::int64_t, std::vector<Entry>>> layers;
  };

  // The MD5 of the content in hex serves as data handle, blob file name and checksum, so equal
  // content shares one handle and one file.
  static std::string Handle(const std::string& bytes) { return utils::Md5Hex(bytes.data(), bytes.size()); }
  static std::string Crc(const std::string& bytes) {
    // Eight hex digits and the terminating NUL; "%08x" pads small values with zeros on the left.
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", utils::Crc32c(bytes.data(), bytes.size()));
    return text;
  }

  // Creates the folder if needed. Versions are written in the order given, not sorted, so the
  // caller must list them ascending for CatalogFolder to accept the manifest.
  static void Write(const std::string& folder, const std::vector<Catalog>& catalogs) {
    std::filesystem::create_directories(folder + "/blobs");
    tesk::json::StringBuffer buffer;
    tesk::json::Writer writer(buffer);
    writer.StartObject();
    writer.Key("format");
    writer.Int(1);
    writer.Key("catalogs");
    writer.StartArray();
    for (const Catalog& catalog : catalogs) {
      writer.StartObject();
      writer.Key("vkn");
      writer.String(catalog.vkn.c_str());
      writer.Key("versions");
      writer.StartArray();
      for (const Version& version : catalog.versions) {
        writer.StartObject();
        writer.Key("version");
        writer.Int64(version.version);
        writer.Key("timestamp");
        writer.Int64(version.timestamp);
        writer.Key("dependencies");
        writer.StartArray();
        for (const Dependency& dependency : version.dependencies) {
          writer.StartObject();
          writer.Key("direct");
          writer.Bool(true);
          writer.Key("vkn");
          writer.String(dependency.vkn.c_str());
          writer.Key("version");
          writer.Int64(dependency.version);
          writer.EndObject();
        }
        writer.EndArray();
        writer.Key("partitionCounts");
        writer.StartObject();
        for (const auto& [layer, by_version] : catalog.layers) {
          // A layer without a list at this version gets no key, rather than a count of 0. In
          // SmallSample, version 180 of the first catalog gets configuration 3, index 2 and
          // rendering 1.
          if (const auto at = by_version.find(version.version); at != by_version.end()) {
            writer.Key(layer.c_str());
            writer.Int64(static_cast<std::int64_t>(at->second.size()));
          }
        }
        writer.EndObject();
        writer.EndObject();
      }
      writer.EndArray();
      writer.Key("layers");
      writer.StartObject();
      for (const auto& [layer, by_version] : catalog.layers) {
        writer.Key(layer.c_str());
        writer.StartObject();
        for (const auto& [version, entries] : by_version) {
          // JSON keys are strings, so version 179 becomes "179".
          writer.Key(std::to_string(version).c_str());
          writer.StartArray();
          for (const Entry& entry : entries) {
            const std::string handle = Handle(entry.bytes);
            // Content listed at several versions is written again under the same name with the
            // same bytes, which changes nothing. The temporary stream closes at the end of the
            // statement, so the file is complete before the next step.
            std::ofstream(folder + "/blobs/" + handle, std::ios::binary) << entry.bytes;
            const auto size = static_cast<std::int64_t>(entry.bytes.size());
            writer.StartObject();
            writer.Key("partition");
            writer.String(entry.partition.c_str());
            writer.Key("version");
            writer.Int64(entry.version);
            writer.Key("dataHandle");
            writer.String(handle.c_str());
            writer.Key("dataSize");
            writer.Int64(size);
            writer.Key("compressedDataSize");
            // Blobs are stored as they are, so the compressed size equals the plain one.
            writer.Int64(size);
            writer.Key("crc");
            writer.String(Crc(entry.bytes).c_str());
            writer.Key("checksum");
            writer.String(handle.c_str());
            writer.Key("file");
            // The path is relative to the catalog folder, which keeps the manifest valid wherever
            // the test directory lies.
            writer.String(("blobs/" + handle).c_str());
            writer.EndObject();
          }
          writer.EndArray();
        }
        writer.EndObject();
      }
      writer.EndObject();
      writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    // The buffer holds a complete document only after the outermost EndObject, so the manifest is
    // written last.
    std::ofstream(folder + "/manifest.json", std::ios::binary) << buffer.GetString();
  }
};

/// A catalog shaped like the sample: "…ulvo" at 179 and 180 with layers
/// "configuration" (3 partitions), "index" ("isa", "rendering") and
/// "rendering" (one bundle rooted at tile 24319670, changed at 180), and its
/// patch catalog "…ulvo-patch" at version 1 depending on ulvo 180.
inline constexpr char kUlvo[] = "vkn:varnok:data::tesk-varnok:ulvo";
inline constexpr char kUlvoPatch[] = "vkn:varnok:data::tesk-varnok:ulvo-patch";

// Tests rely on the exact strings and counts here: they compute handles from the contents, so a
// changed text must be changed in them as well.
inline std::vector<CatalogFolderWriter::Catalog> SmallSample() {
  using Entry = CatalogFolderWriter::Entry;
  CatalogFolderWriter::Catalog ulvo;
  ulvo.vkn = kUlvo;
  ulvo.versions = {{179, 1760000000000, {}}, {180, 1760086400000, {}}};
  const std::vector<Entry> configuration = {{"layer_descriptors", 179, "descriptors"},
                                            {"layer_groups", 179, "groups"},
                                            {"map_packages", 179, "packages"}};
  const std::vector<Entry> index = {{"isa", 179, "isa index"}, {"rendering", 179, "rendering index"}};
  // Both versions carry the complete, identical list, whose entries still say 179 because nothing
  // changed since. This lets tests see that a blob listed twice counts from its first version.
  ulvo.layers["configuration"] = {{179, configuration}, {180, configuration}};
  ulvo.layers["index"] = {{179, index}, {180, index}};
  // The same partition with new bytes and entry version 180, so the two versions have different
  // handles.
  ulvo.layers["rendering"] = {{179, {{"24319670", 179, "rendering bundle at 179"}}},
                              {180, {{"24319670", 180, "rendering bundle at 180, changed"}}}};

  CatalogFolderWriter::Catalog patch;
  patch.vkn = kUlvoPatch;
  // The dependency names the newer version, 180, of the catalog above.
  patch.versions = {{1, 1760086400001, {{kUlvo, 180}}}};
  patch.layers["patch-info"] = {{1, {{"info", 1, "patch info"}}}};
  patch.layers["patch-index"] = {{1, {{"rendering-1", 1, "patch index"}}}};
  return {ulvo, patch};
}

}  // namespace tesk::localplatform::testing
