/*
 * Turns removal calls into plain text lines, so a test can compare a whole run, order included,
 * with a list of strings. Deletions, protections and releases append to `events`, while the
 * protection query and the index and configuration reads answer from the scripted fields alone. A
 * test fills those fields first, lets the removal code run, then picks lines out with Events. Two
 * builders make the index and configuration such a run reads, and a fixture creates the catalog.
 */
#pragma once

// A map catalog whose cache deletions, protections, releases, cached
// indexes and configuration are scripted and recorded, for the removal
// helpers: every call appends one line to `events`.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/catalog/tests/CatalogFixture.h"
#include "mapsdk/decoder/CatalogConfiguration.h"

namespace tesk::quellan::datastore::removal_test {

namespace proto = com::varnok::platform::schema::quellan::v1;

class RecordingRemovalCatalog : public UlvoCatalog {
 public:
  using UlvoCatalog::UlvoCatalog;

  NoResultErrorResponse DeletePartitionFromCache(const std::string& layer, const std::string& id) override {
    // Failure is looked up by id without the layer, so one entry in `fail_deletes` fails that id
    // in whichever layer group it is deleted from.
    return Record("delete partition " + layer + " " + id, fail_deletes.count(id) != 0);
  }
  NoResultErrorResponse DeleteTileFromCache(const std::string& layer, const geo::TileKey& tile) override {
    // Tiles are named by their 64-bit quadkey in decimal, so a tile meant to fail is listed as
    // std::to_string of its quadkey.
    const std::string id = std::to_string(tile.ToQuadKey64());
    return Record("delete tile " + layer + " " + id, fail_deletes.count(id) != 0);
  }
  bool ProtectPartition(const std::string& layer, const std::string& id) override {
    events.push_back("protect partition " + layer + " " + id);
    // The attempt is already in `events` when the answer is false, so a recorded protection does
    // not mean a granted one.
    return fail_protects.count(id) == 0;
  }
  bool IsPartitionProtected(const std::string&, const std::string& id) override {
    return already_protected.count(id) != 0;
  }
  bool ReleasePartition(const std::string& layer, const std::string& id) override {
    events.push_back("release partition " + layer + " " + id);
    return true;
  }
  bool ProtectPartitions(const std::string& layer, const std::vector<std::string>& ids) override {
    // Batch calls record how many ids came, not which: two ids in layer g give "protect partitions
    // g 2".
    events.push_back("protect partitions " + layer + " " + std::to_string(ids.size()));
    return true;
  }
  bool ReleasePartitions(const std::string& layer, const std::vector<std::string>& ids) override {
    events.push_back("release partitions " + layer + " " + std::to_string(ids.size()));
    return true;
  }
  void ProtectLayerTiles(const std::string& layer, const std::vector<geo::TileKey>& tiles, bool force) override {
    events.push_back("protect tiles " + layer + " " + std::to_string(tiles.size()) + (force ? " force" : ""));
  }
  void ReleaseLayerTiles(const std::string& layer, const std::vector<geo::TileKey>& tiles, bool force) override {
    events.push_back("release tiles " + layer + " " + std::to_string(tiles.size()) + (force ? " force" : ""));
  }
  CatalogIndexes::IndexesCacheResponse GetIndexesFromCache(const std::vector<std::string>& names) override {
    // A scripted error wins over whatever `indexes` holds.
    if (indexes_error) {
      return *indexes_error;
    }
    CatalogIndexes::IndexMap map;
    for (const std::string& name : names) {
      // A name without an index is left out of the answer instead of failing the read, so callers
      // may get fewer entries than they asked for.
      if (auto found = indexes.find(name); found != indexes.end()) {
        map.emplace(name, found->second);
      }
    }
    return map;
  }
  CatalogConfigurationSyncResponse GetCatalogConfigurationSync() override {
    // A null configuration reads as kNotFound, which is how a test plays a catalog without one.
    if (!configuration) {
      return Error::kNotFound;
    }
    return configuration;
  }

  /// The events that start with `prefix`.
  std::vector<std::string> Events(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& event : events) {
      // An event shorter than the prefix does not match, and an empty prefix matches all. "delete"
      // selects partition and tile deletions alike.
      if (event.compare(0, prefix.size(), prefix) == 0) {
        out.push_back(event);
      }
    }
    return out;
  }

  std::vector<std::string> events;
  std::set<std::string> fail_deletes;
  std::set<std::string> fail_protects;
  /// Partitions that read as protected already (as a killed run leaves
  /// them); protecting one again adds nothing, so list it in fail_protects
  /// too, as the cache answers.
  std::set<std::string> already_protected;
  std::map<std::string, std::shared_ptr<const BundlesIndex>> indexes;
  // While unset, index reads succeed, even if the resulting map is empty.
  std::optional<Error> indexes_error;
  CatalogConfigurationPtr configuration;
  /// Runs after each deletion is recorded (e.g. to cancel the remover).
  std::function<void()> on_delete;

 private:
  NoResultErrorResponse Record(std::string event, bool fail) {
    // The line is written before the hook runs and before failure is answered, so failed deletions
    // are recorded too. `fail` was computed by the caller beforehand, so a hook that edits
    // `fail_deletes` affects the next deletion, not this one.
    events.push_back(std::move(event));
    if (on_delete) {
      on_delete();
    }
    if (fail) {
      return Error::kUnknown;
    }
    return client::ApiNoResult{};
  }
};

inline std::shared_ptr<const BundlesIndex> MakeRemovalIndex(std::vector<std::uint64_t> roots) {
  // Roots are stored in ascending order whatever order the test lists them in; duplicates are not
  // removed.
  std::sort(roots.begin(), roots.end());
  auto message = std::make_shared<proto::index::LayerGroupIndex>();
  for (std::uint64_t root : roots) {
    message->add_bundle_roots(root);
    // Sizes run parallel to roots, one entry for each, so both lists must grow together.
    message->add_bundle_sizes(1);
  }
  return std::make_shared<BundlesIndex>(message);
}

/// A configuration whose group `name` has layers at `levels` and, when
/// given, virtual tiling at `virtual_level`.
inline UlvoCatalog::CatalogConfigurationPtr MakeRemovalConfiguration(const std::string& name,
                                                                    const std::vector<std::uint32_t>& levels,
                                                                    std::optional<std::uint32_t> virtual_level) {
  proto::configuration::Configuration message;
  auto& group = (*message.mutable_layer_groups())[name];
  std::uint32_t index = 0;
  for (std::uint32_t level : levels) {
    // Levels {2, 3} give the keys "Layer0-2" and "Layer1-3" with bitset indexes 0 and 1; the index
    // moves on only after the key has used it.
    const std::string key = "Layer" + std::to_string(index) + "-" + std::to_string(level);
    auto& layer = (*group.mutable_layers_extended())[key];
    layer.set_layer_bitset_index(index++);
    layer.set_fully_qualified_message_name("layers." + key);
  }
  if (virtual_level) {
    group.set_virtual_tiling_enabled(true);
    group.set_virtual_tiling_level(*virtual_level);
  }
  // Create takes serialized bytes, so the message is encoded here and the tests pass through the
  // real decoder.
  const std::string bytes = message.SerializeAsString();
  return ::quellan::decoder::CatalogConfiguration::Create(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

/// Catalogs of the loopback fixture with scripted removal calls.
class RemovalCatalogFixture : public catalog_test::CatalogFixture {
 protected:
  // Each call gives a catalog with no events and nothing scripted, so a test can start afresh
  // halfway through.
  std::unique_ptr<RecordingRemovalCatalog> MakeRecording(std::int64_t version = 7) {
    Catalog::CatalogSettings settings;
    settings.version = version;
    return std::make_unique<RecordingRemovalCatalog>(kCatalog, settings, settings_, false);
  }
};

}  // namespace tesk::quellan::datastore::removal_test
