#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/offline/common/CatalogLinkInternalType.h"
#include "mapsdk/offline/common/JournalEnums.h"
#include "mapsdk/offline/common/JournalRecords.h"
#include "mapsdk/offline/common/PendingUpdateParameters.h"
#include "mapsdk/offline/common/RegionStatusRecord.h"

namespace tesk::quellan::datastore {

/// Read-only questions about one catalog's part of the installed-regions
/// journal. A catalog is matched by the byte-equal text of its resource
/// name (vkn); a region belongs to the catalog when one of its per-catalog
/// entries carries that name. Where the journal records a catalog's version
/// or metadata type, the first catalog entry that names it wins: by its own
/// name, or else by one of its dependencies.
///
/// Built on the stack for a question or two and dropped: it refers to the
/// journal without owning it, so the journal must outlive it, and it takes
/// no lock: the caller holds the journal's mutex or works on a private copy.
/// Parent ids may form cycles; every walk ends. Nothing fails; refusals of
/// IsConfigurationValid and skipped banned regions are logged as warnings
/// under the tag "JournalAlgorithms".
class JournalAlgorithmsQuery {
 public:
  /// Linked catalogs of a master catalog: (vkn, link type) pairs; only the
  /// names are read.
  using LinkedCatalogs = std::vector<std::pair<std::string, CatalogLinkInternalType>>;

  JournalAlgorithmsQuery(const journal::CommonJournal& journal, std::string vkn);

  /// True when no region has an entry for the catalog.
  bool HasNoRegions() const;

  /// The ids of the regions with an entry for the catalog, in journal order.
  std::vector<std::uint64_t> GetRegionIds() const;

  /// The ids of the regions with an installed entry for the catalog (any
  /// such entry of a region counts), in journal order; banned regions too.
  std::vector<std::uint64_t> GetInstalledRegions() const;

  /// The layer groups of every region's first entry for the catalog, merged,
  /// in ascending byte order without repeats.
  std::vector<std::string> GetLayerGroups() const;

  /// The version the journal records the catalog under; none when the
  /// journal does not name it.
  std::optional<std::int64_t> GetCatalogVersion() const;

  /// The recorded metadata type; kPartitions when the journal does not name
  /// the catalog.
  CatalogMetadataType GetMetadataType() const;

  /// For each id, its ancestors, itself and its descendants that have an
  /// entry for the catalog, merged and ascending. Empty when the journal
  /// holds none of them for the catalog.
  std::vector<std::uint64_t> GetCatalogRegionHierarchy(const std::vector<std::uint64_t>& ids) const;

  /// One record per region holding the catalog or one of `linked`, in
  /// journal order; banned regions are skipped (a warning each) unless
  /// `include_banned`.
  std::vector<RegionStatusRecord> GetRegionStatuses(const LinkedCatalogs& linked, bool include_banned) const;

  /// As GetRegionStatuses, each record with its region's ban.
  std::vector<RegionSizeRecord> GetRegionSizes(const LinkedCatalogs& linked, bool include_banned) const;

  /// Whether the journal's record of the catalog agrees with a configuration
  /// at `version` linking `linked`: the catalog is not only someone's
  /// dependency, its version matches, no linked catalog is a master or
  /// another master's dependency, and every recorded dependency is linked.
  bool IsConfigurationValid(std::int64_t version, const LinkedCatalogs& linked) const;

  /// The update that an interrupted catalog update was making: the first
  /// catalog name, in ascending byte order, of the backup's catalogs and
  /// their dependencies whose version differs between `backup` (the journal
  /// before the update) and `current`; none when no version differs.
  static std::optional<PendingUpdateParameters> GetPendingUpdateParameters(const journal::CommonJournal& backup,
                                                                          const journal::CommonJournal& current);

 private:
  template <typename Record>
  std::vector<Record> CollectRegions(const LinkedCatalogs& linked, bool include_banned) const;

  const journal::CommonJournal& journal_;
  std::string vkn_;
};

}  // namespace tesk::quellan::datastore
