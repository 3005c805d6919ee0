/*
 * Turns a catalog, layer, version and partition name into bytes by searching the parsed manifest
 * and opening the file its entry names. The manifest is parsed once per process, and the finders
 * return pointers into it. They report a missing entry as null, while PartitionBytes and
 * ReadFileBytes throw.
 */
#pragma once

// Reading the sample catalog folder that the build wrote, through its
// manifest, the way the local platform service does.
#include <rapidjson/document.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/utils/JsonDocument.h"

namespace tesk::samplecatalog::folder {

// The path is a macro fixed at compile time, so the build must define it for each target that
// includes this header.
inline std::filesystem::path SampleFolder() { return TESK_SAMPLE_CATALOG_DIR; }

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  // Binary mode prevents newline translation, which would upset the sizes and checksums compared
  // with the manifest.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::shared_ptr<const tesk::json::Document> Manifest() {
  // A local static is set up once, even with several threads, and keeps the document alive so
  // pointers into it stay valid. If parsing throws, the next call tries again.
  static const auto manifest = [] {
    auto document = std::make_shared<tesk::json::Document>();
    document->Parse(ReadFileBytes(SampleFolder() / "manifest.json").c_str());
    if (document->HasParseError()) {
      throw std::runtime_error("manifest.json does not parse");
    }
    return document;
  }();
  return manifest;
}

inline const tesk::json::Value* FindCatalog(const std::string& vkn) {
  for (const auto& catalog : (*Manifest())["catalogs"].GetArray()) {
    if (catalog["vkn"].GetString() == vkn) {
      return &catalog;
    }
  }
  return nullptr;
}

/// The manifest entry of a partition of a layer at a version, or null.
inline const tesk::json::Value* FindPartition(const std::string& vkn, const std::string& layer, std::int64_t version,
                                             const std::string& partition) {
  const auto* catalog = FindCatalog(vkn);
  // Membership is tested first because rapidjson's operator[] asserts on an absent key.
  if (catalog == nullptr || !(*catalog)["layers"].HasMember(layer.c_str())) {
    return nullptr;
  }
  const auto& versions = (*catalog)["layers"][layer.c_str()];
  const auto key = std::to_string(version);
  if (!versions.HasMember(key.c_str())) {
    return nullptr;
  }
  for (const auto& entry : versions[key.c_str()].GetArray()) {
    if (entry["partition"].GetString() == partition) {
      return &entry;
    }
  }
  return nullptr;
}

/// The bytes of a partition, read from the file its manifest entry names.
inline std::string PartitionBytes(const std::string& vkn, const std::string& layer, std::int64_t version,
                                  const std::string& partition) {
  const auto* entry = FindPartition(vkn, layer, version, partition);
  if (entry == nullptr) {
    // Throwing names the missing partition in the test output.
    throw std::runtime_error("no partition " + layer + "/" + partition + " at " + std::to_string(version));
  }
  return ReadFileBytes(SampleFolder() / (*entry)["file"].GetString());
}

// Converts each char modulo 256, so a signed -1 becomes 255.
inline std::vector<std::uint8_t> AsVector(const std::string& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace tesk::samplecatalog::folder
