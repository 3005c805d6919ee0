#pragma once

#include <cstdint>
#include <string>

namespace sorv::maps::ulvo {

/// The map engine's settings, copied into the engine when it is made. The
/// loader fills them in code; no file is read for them.
struct UlvoEngineSettings {
  /// Credentials given directly; used only when both are non-empty.
  std::string access_key_id;
  std::string access_key_secret;
  /// The credentials file to read otherwise; empty for the default file
  /// under the user's profile.
  std::string credentials_path;
  /// The resource name of the catalog that tiles are loaded from.
  std::string catalog_vkn;
  /// The catalog version at which the catalog is added.
  std::int64_t catalog_version = -1;
  /// The cache folder; "/MutableCache" and "/ProtectCache" are appended to
  /// it as they stand.
  std::string cache_root;
};

}  // namespace sorv::maps::ulvo
