#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapsdk/offline/common/CatalogLinkInternalType.h"
#include "mapsdk/offline/common/JournalEnums.h"

/// The in-memory model of the installed-regions journal, which records in the
/// protected cache which map regions are installed for which catalog
/// versions, and of its backup, which adds the parameters of one catalog
/// update. Plain values: copy them freely; they carry no lock, so whoever
/// shares one journal between threads guards it.
///
/// Equality is what decides whether a journal still matches its backup: lists
/// compare element by element in order, and a region's runtime-only `banned`
/// flag is left out.
namespace tesk::quellan::datastore::journal {

/// One linked catalog recorded with a catalog entry.
struct DependencyEntry {
  std::string vkn;
  std::int64_t version = 0;
  CatalogMetadataType metadata_type = CatalogMetadataType::kQuadTrees;
  CatalogLinkInternalType type = CatalogLinkInternalType::kIndirect;

  bool operator==(const DependencyEntry&) const = default;
};

/// One catalog version that has installed regions.
struct CatalogEntry {
  std::string vkn;
  std::int64_t version = 0;
  CatalogMetadataType metadata_type = CatalogMetadataType::kQuadTrees;
  std::vector<DependencyEntry> dependencies;

  bool operator==(const CatalogEntry&) const = default;
};

/// What one catalog holds of a region.
struct RegionCatalogEntry {
  std::string vkn;
  std::uint64_t size_raw_bytes = 0;
  std::vector<std::string> layer_groups;
  /// Data tiles as 64-bit quad keys.
  std::vector<std::uint64_t> tiles;
  RegionStatus status = RegionStatus::kPending;

  bool operator==(const RegionCatalogEntry&) const = default;
};

/// One region: a map-package region id, or a virtual region id (bit 63 set).
struct RegionEntry {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> parent_id;
  std::vector<RegionCatalogEntry> catalogs;
  /// Set at run time for regions excluded under the current political view;
  /// never stored, false after reading, and not part of equality.
  bool banned = false;

  /// The region's first entry for the catalog named `vkn` (byte-equal), or
  /// null; valid until the entry list changes.
  const RegionCatalogEntry* FindEntry(std::string_view vkn) const;
  RegionCatalogEntry* FindEntry(std::string_view vkn);

  bool operator==(const RegionEntry& other) const;
};

/// The installed-regions journal.
struct CommonJournal {
  std::vector<CatalogEntry> catalogs;
  std::vector<RegionEntry> regions;

  /// The first catalog entry, in journal order, that records `vkn` at
  /// `version` itself or lists it so among its dependencies: then the master's
  /// entry is answered, not the dependency. Names compare byte for byte; null
  /// when nothing matches. The pointer is valid until the catalog list changes.
  const CatalogEntry* FindCatalog(const std::string& vkn, std::int64_t version) const;
  CatalogEntry* FindCatalog(const std::string& vkn, std::int64_t version);

  /// The first region with the id, or null; valid until the region list
  /// changes.
  const RegionEntry* FindRegion(std::uint64_t id) const;
  RegionEntry* FindRegion(std::uint64_t id);

  bool operator==(const CommonJournal&) const = default;
};

/// The parameters of one catalog update; `catalog_vkn` is empty when the
/// backup holds no update.
struct UpdateRecord {
  std::string catalog_vkn;
  std::int64_t base_version = 0;
  std::int64_t target_version = 0;
  std::vector<std::string> layer_groups;
  CommitPolicy commit_policy = CommitPolicy::kOnFirstRegion;

  bool operator==(const UpdateRecord&) const = default;
};

/// A copy of the journal together with the update that it was taken for.
struct JournalBackup {
  CommonJournal journal;
  UpdateRecord update;

  bool operator==(const JournalBackup&) const = default;
};

}  // namespace tesk::quellan::datastore::journal
