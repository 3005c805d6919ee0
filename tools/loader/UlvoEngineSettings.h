#pragma once

#include <chrono>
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
  /// How long one tile load may take before the engine gives it up as
  /// failed (kTimeOut). The data store answers every load exactly once, so
  /// this only guards the run against a lost answer; it lies far beyond
  /// what a load's platform calls may take with their retries.
  std::chrono::milliseconds load_timeout = std::chrono::minutes(30);
};

}  // namespace sorv::maps::ulvo
