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
  /// this only ends a run that a lost answer would hang. One platform call
  /// may take about 24 minutes at worst (7 attempts of 180 s and the
  /// back-off budget); the bound leaves room for more than two of them.
  std::chrono::milliseconds load_timeout = std::chrono::hours(1);
};

}  // namespace sorv::maps::ulvo
