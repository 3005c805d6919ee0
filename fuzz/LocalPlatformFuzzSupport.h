#pragma once

// What the local platform service's fuzz targets share: a small catalog
// folder made once per run (its blob files are what a fuzzed manifest may
// name), and the check of one answer of the catalog routes.
#include <rapidjson/document.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/utils/JsonDocument.h"
#include "tests/support/LoopbackAnswer.h"
#include "tools/localplatform/CatalogFolder.h"
#include "tools/localplatform/RequestTarget.h"
#include "tools/localplatform/src/CatalogRoutes.h"

namespace tesk::fuzz {

/// One partition entry of a manifest, naming `file` of `size` bytes.
inline std::string ManifestEntry(const std::string& partition, int version, const std::string& handle, int size,
                                 const std::string& file) {
  const std::string sized = std::to_string(size);
  return R"({"partition":")" + partition + R"(","version":)" + std::to_string(version) + R"(,"dataHandle":")" +
         handle + R"(","dataSize":)" + sized + R"(,"compressedDataSize":)" + sized + R"(,"crc":"c)" + sized +
         R"(","checksum":"s)" + sized + R"(","file":")" + file + R"("})";
}

/// The folder's manifest: one catalog of three versions with dependencies,
/// a tiled layer whose partitions lie at several levels of one branch and
/// beside it, and a layer of named partitions.
inline const std::string& LocalCatalogManifest() {
  static const std::string manifest =
      R"({"format":1,"catalogs":[{"vkn":"vkn:fuzz:ulvo","versions":[)"
      R"({"version":1,"timestamp":1700000000000,)"
      R"("dependencies":[{"direct":true,"vkn":"vkn:fuzz:base","version":7}],)"
      R"("partitionCounts":{"tiles":4,"configuration":1}},)"
      R"({"version":2,"timestamp":1700000100000,)"
      R"("dependencies":[{"direct":true,"vkn":"vkn:fuzz:base","version":8},)"
      R"({"direct":false,"vkn":"vkn:fuzz:extra","version":1}],"partitionCounts":{"tiles":5}},)"
      R"({"version":3,"timestamp":1700000200000,"dependencies":[],"partitionCounts":{}}],)"
      R"("layers":{"tiles":{"1":[)" +
      ManifestEntry("1", 1, "ha", 1, "blobs/a") + "," + ManifestEntry("5", 1, "hb", 2, "blobs/b") + "," +
      ManifestEntry("23", 1, "hc", 3, "blobs/c") + "," + ManifestEntry("4", 1, "ha", 1, "blobs/a") +
      R"(],"2":[)" + ManifestEntry("1", 1, "ha", 1, "blobs/a") + "," + ManifestEntry("5", 2, "hc", 3, "blobs/c") +
      "," + ManifestEntry("22", 2, "hb", 2, "blobs/b") + "," + ManifestEntry("90", 2, "hb", 2, "blobs/b") + "," +
      ManifestEntry("7", 2, "ha", 1, "blobs/a") + R"(]},"configuration":{"1":[)" +
      ManifestEntry("groups", 1, "hg", 2, "blobs/b") + "]}}}]}";
  return manifest;
}

/// The folder with LocalCatalogManifest and the blob files "blobs/a" (one
/// byte), "blobs/b" (two) and "blobs/c" (three), made on first use and
/// removed when the run ends.
inline const std::string& LocalCatalogFolderPath() {
  struct Folder {
    Folder() {
      char name[] = "/tmp/fuzz_local_catalog_XXXXXX";
      if (::mkdtemp(name) == nullptr) {
        __builtin_trap();
      }
      path = name;
      std::filesystem::create_directories(path + "/blobs");
      std::ofstream(path + "/blobs/a", std::ios::binary) << "a";
      std::ofstream(path + "/blobs/b", std::ios::binary) << "bb";
      std::ofstream(path + "/blobs/c", std::ios::binary) << "ccc";
      std::ofstream(path + "/manifest.json", std::ios::binary) << LocalCatalogManifest();
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  };
  static const Folder folder;
  return folder.path;
}

/// The routes answer only these statuses, and a JSON answer's body is JSON.
inline void CheckRouteAnswer(const test::LoopbackAnswer& answer) {
  if (answer.status != 200 && answer.status != 400 && answer.status != 404 && answer.status != 405) {
    __builtin_trap();
  }
  for (const auto& [name, value] : answer.headers) {
    if (name == "Content-Type" && value == "application/json") {
      tesk::json::Document body;
      body.Parse(answer.body->data(), answer.body->size());
      if (body.HasParseError()) {
        __builtin_trap();
      }
    }
  }
}

/// Routes one request as the service does once its bearer token is
/// accepted: "lookup/v1/..." and "direct/v1/..." to the catalog routes.
inline void RouteCatalogRequest(const localplatform::detail::CatalogRoutes& routes, const std::string& method,
                                const localplatform::RequestTarget& target, const std::string& body) {
  const auto& segments = target.segments;
  if (segments.size() >= 2 && segments[0] == "lookup" && segments[1] == "v1") {
    CheckRouteAnswer(routes.Lookup(method, target));
  } else if (segments.size() >= 2 && segments[0] == "direct" && segments[1] == "v1") {
    CheckRouteAnswer(routes.Catalog(method, target, body));
  }
}

}  // namespace tesk::fuzz
