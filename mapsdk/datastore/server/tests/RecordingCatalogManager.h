/*
 * Each override appends its arguments to a mutex-guarded log and then forwards to the base class,
 * so a test gets real catalog behaviour plus the sequence of calls. Threads may call in parallel;
 * the log then holds the order in which they took the lock.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CatalogManager.h"

namespace tesk::quellan::datastore::server_load_test {

/// A real catalog manager that records the protection calls it receives
/// before doing them.
class RecordingCatalogManager : public CatalogManager {
 public:
  struct Call {
    std::string operation;
    CatalogHandle handle = 0;
    std::string layer;
    std::vector<geo::TileKey> tiles;
    bool force = false;
  };

  using CatalogManager::CatalogManager;

  std::optional<CatalogHandle> FindCatalog(const std::string& vkn, std::optional<std::int64_t> version,
                                           bool add_reference) override {
    // The fields are reused here: layer holds the vkn and force holds add_reference. The version
    // is not recorded, and the handle stays 0 because the lookup has not run yet.
    Record({"FindCatalog", 0, vkn, {}, add_reference});
    return CatalogManager::FindCatalog(vkn, version, add_reference);
  }
  void Protect(CatalogHandle handle, const std::string& layer, const std::vector<geo::TileKey>& tiles,
               bool force) override {
    Record({"Protect", handle, layer, tiles, force});
    CatalogManager::Protect(handle, layer, tiles, force);
  }
  void Release(CatalogHandle handle, const std::string& layer, const std::vector<geo::TileKey>& tiles) override {
    Record({"Release", handle, layer, tiles, false});
    CatalogManager::Release(handle, layer, tiles);
  }
  void ReleaseTiles(const std::vector<geo::TileKey>& tiles) override {
    Record({"ReleaseTiles", 0, "", tiles, false});
    CatalogManager::ReleaseTiles(tiles);
  }
  void ReleaseAllTiles() override {
    Record({"ReleaseAllTiles", 0, "", {}, false});
    CatalogManager::ReleaseAllTiles();
  }

  // Returns a copy made under the lock, so a test can walk it while other threads keep recording.
  std::vector<Call> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  // The lock is released before the override calls the base, so a base method that re-enters an
  // override cannot deadlock on this mutex.
  void Record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace tesk::quellan::datastore::server_load_test
