// The local platform service reads "manifest.json" of any catalog folder it
// is pointed at: the reader must take any text, name no file outside the
// folder's "blobs/", and what it accepts must hold together well enough
// for every listing route to answer it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz/LocalPlatformFuzzSupport.h"

namespace {

using tesk::localplatform::CatalogFolder;
using tesk::localplatform::RequestTarget;
using tesk::localplatform::detail::CatalogRoutes;

void Get(const CatalogRoutes& routes, const std::string& target, const std::string& method = "GET",
         const std::string& body = std::string()) {
  const auto parsed = RequestTarget::Parse(target);
  if (!parsed) {
    return;
  }
  tesk::fuzz::RouteCatalogRequest(routes, method, *parsed, body);
}

// The catalog's versions ascend, its partition lists are sorted by name,
// and every blob holds the size its partitions give.
void CheckCatalog(const CatalogFolder::Catalog& catalog) {
  for (std::size_t i = 1; i < catalog.versions.size(); ++i) {
    if (catalog.versions[i - 1].version >= catalog.versions[i].version) {
      __builtin_trap();
    }
  }
  for (const auto& [layer, by_version] : catalog.layers) {
    for (const auto& [version, partitions] : by_version) {
      if (!std::is_sorted(partitions.begin(), partitions.end(),
                          [](const auto& a, const auto& b) { return a.partition < b.partition; })) {
        __builtin_trap();
      }
      const auto& blobs = catalog.blobs.at(layer);
      for (const auto& partition : partitions) {
        const auto blob = blobs.find(partition.data_handle);
        if (blob == blobs.end() || static_cast<std::int64_t>(blob->second.bytes->size()) != partition.data_size ||
            blob->second.first_version > version) {
          __builtin_trap();
        }
      }
    }
  }
}

// Every route that lists what the manifest gave, once per catalog, layer
// and version, with the percent-encoding a client would use.
void ListEverything(const CatalogFolder& folder) {
  const CatalogRoutes routes(folder, std::numeric_limits<std::int64_t>::max(), "http://127.0.0.1:31005");
  const auto escape = [](const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const unsigned char c : text) {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
    return escaped;
  };
  for (const auto& [vkn, catalog] : folder.Catalogs()) {
    const std::string vkn_text = escape(vkn);
    const std::string metadata = "/direct/v1/metadata/catalogs/" + vkn_text;
    const std::string query = "/direct/v1/query/catalogs/" + vkn_text;
    Get(routes, "/lookup/v1/resources/" + vkn_text + "/apis");
    Get(routes, metadata + "/versions/latest");
    Get(routes, metadata + "/versions?startVersion=-1");
    Get(routes, metadata + "/versions/compatibles?limit=10", "POST",
        R"({"dependencies":[{"vkn":"vkn:fuzz:base","version":7}]})");
    for (const auto& [layer, by_version] : catalog.layers) {
      const std::string layer_text = escape(layer);
      for (const auto& [version, partitions] : by_version) {
        const std::string at = std::to_string(version);
        Get(routes, metadata + "/layers/" + layer_text + "/partitions?version=" + at +
                        "&additionalFields=dataSize,compressedDataSize,crc,checksum");
        Get(routes, query + "/layers/" + layer_text + "/versions/" + at + "/quadkeys/1/depths/7");
        if (!partitions.empty()) {
          const std::string name = escape(partitions.front().partition);
          Get(routes, query + "/layers/" + layer_text + "/partitions?version=" + at + "&partition=" + name);
          Get(routes, query + "/layers/" + layer_text + "/versions/" + at + "/quadkeys/" + name + "/depths/2");
          Get(routes, "/direct/v1/blobstore/catalogs/" + vkn_text + "/layers/" + layer_text + "/data/" +
                          escape(partitions.front().data_handle));
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string manifest(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto folder = CatalogFolder::FromManifest(manifest, tesk::fuzz::LocalCatalogFolderPath(), error);
  if (!folder) {
    if (error.empty()) {
      __builtin_trap();
    }
    return 0;
  }
  for (const auto& [vkn, catalog] : folder->Catalogs()) {
    if (catalog.vkn != vkn) {
      __builtin_trap();
    }
    CheckCatalog(catalog);
  }
  ListEverything(*folder);
  return 0;
}
