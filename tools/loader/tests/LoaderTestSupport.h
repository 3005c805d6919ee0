#pragma once

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "com/varnok/platform/schema/quellan/v1/configuration/LayerGroupConfiguration.pb.h"
#include "tools/loader/TileLoadResponse.h"

// Builders of tile-load answers and small file helpers for the loader's
// tests.
namespace sorv::maps::ulvo::test {

using LayerConfiguration = ::quellan::decoder::configuration::LayerConfiguration;

inline std::shared_ptr<const LayerConfiguration> ConfigurationWithBits(std::uint32_t bits) {
  auto configuration = std::make_shared<LayerConfiguration>();
  configuration->set_world_coordinate_bits(bits);
  return configuration;
}

inline LayerLoadResponse MakeEntry(const std::string& name,
                                   std::shared_ptr<const ::quellan::decoder::LayerVariant> layer,
                                   std::shared_ptr<const LayerConfiguration> configuration = nullptr) {
  tesk::quellan::datastore::LayerLoadPayload payload;
  payload.layer_name = name;
  return LayerLoadResponse(LayerLoadResult{std::move(layer), std::move(configuration)}, std::move(payload));
}

/// An entry holding `message` as the decoded layer of its type.
template <class T>
LayerLoadResponse DecodedEntry(const std::string& name, const T& message,
                               std::shared_ptr<const LayerConfiguration> configuration = nullptr) {
  auto layer = std::make_shared<const ::quellan::decoder::LayerVariant>(
      std::in_place_type<::quellan::decoder::DecodedLayer<T>>,
      ::quellan::decoder::DecodedLayer<T>{std::make_shared<const T>(message), nullptr});
  return MakeEntry(name, std::move(layer), std::move(configuration));
}

/// An entry holding undecoded bytes.
inline LayerLoadResponse EncodedEntry(const std::string& name) {
  static const char kBytes[] = "\x0a\x00";
  auto layer = std::make_shared<const ::quellan::decoder::LayerVariant>(
      std::in_place_type<::quellan::decoder::EncodedLayer>, nullptr, kBytes, 2);
  return MakeEntry(name, std::move(layer));
}

/// A failed entry for `name`: kNoContent when the catalog has no data for
/// the layer in the tile, any other error when it could not be loaded.
inline LayerLoadResponse FailedEntry(const std::string& name, tesk::quellan::datastore::Error error) {
  tesk::quellan::datastore::LayerLoadPayload payload;
  payload.layer_name = name;
  return LayerLoadResponse(error, std::move(payload));
}

inline TileLoadResponse Successful(TileLoadResult result) { return TileLoadResponse(std::move(result)); }

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

/// Makes `path` the working directory for the object's lifetime.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path) {
    char buffer[4096];
    if (::getcwd(buffer, sizeof(buffer)) == nullptr || ::chdir(path.c_str()) != 0) {
      throw std::runtime_error("cannot enter " + path);
    }
    previous_ = buffer;
  }
  ~ScopedWorkingDirectory() { (void)::chdir(previous_.c_str()); }

  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::string previous_;
};

}  // namespace sorv::maps::ulvo::test
