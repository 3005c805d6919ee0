#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesk::localplatform {

/// The catalogs that the local platform service serves, read once from a
/// catalog folder: its "manifest.json" and the blob files the manifest names.
/// After Load nothing changes and nothing is read from disk again, so request
/// text can never reach a file: every lookup goes through these maps. Safe to
/// read from any number of threads.
///
/// Versions, sizes and partition counts must lie in 0..4294967295, because
/// the reader's streamed partition list takes nothing larger (release times
/// in milliseconds may be larger); a blob file must hold exactly its
/// "dataSize" bytes. Blobs are read into memory at Load, so a folder is meant
/// to be small, as the sample is.
class CatalogFolder {
 public:
  struct Dependency {
    bool direct = false;
    std::string vkn;
    std::int64_t version = 0;
  };

  struct Version {
    std::int64_t version = 0;
    /// Release time in milliseconds since 1970.
    std::int64_t timestamp = 0;
    std::vector<Dependency> dependencies;
    std::map<std::string, std::int64_t> partition_counts;
  };

  struct Partition {
    std::string partition;
    /// The version at which the content last changed.
    std::int64_t version = 0;
    std::string data_handle;
    std::int64_t data_size = 0;
    std::int64_t compressed_data_size = 0;
    std::string crc;
    std::string checksum;
  };

  struct Blob {
    std::shared_ptr<const std::string> bytes;
    /// The lowest version whose partition list names this blob.
    std::int64_t first_version = 0;
  };

  struct Catalog {
    std::string vkn;
    /// Ascending.
    std::vector<Version> versions;
    /// Layer id, then version, then the layer's complete partition list at
    /// that version, in byte order of the partition names.
    std::map<std::string, std::map<std::int64_t, std::vector<Partition>>> layers;
    /// Layer id, then data handle.
    std::map<std::string, std::map<std::string, Blob>> blobs;
  };

  /// Reads `folder`; nothing, with the reason in `error`, when the manifest
  /// is missing, malformed or names a file other than "blobs/<[0-9a-z_.-]+>",
  /// or a named file cannot be read.
  static std::optional<CatalogFolder> Load(const std::string& folder, std::string& error);

  /// Load with the manifest's text already read from `folder`; the blob
  /// files it names are still read from `folder`.
  static std::optional<CatalogFolder> FromManifest(const std::string& manifest_text, const std::string& folder,
                                                   std::string& error);

  /// The catalog of a VKN text, or null.
  const Catalog* Find(const std::string& vkn) const;
  const std::map<std::string, Catalog>& Catalogs() const { return catalogs_; }

 private:
  std::map<std::string, Catalog> catalogs_;
};

}  // namespace tesk::localplatform
