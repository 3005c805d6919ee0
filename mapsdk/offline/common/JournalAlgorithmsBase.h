#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "mapsdk/offline/common/JournalRecords.h"

namespace tesk::quellan::datastore {

/// Changes of one catalog's part of the installed-regions journal where
/// regions leave it: removal of regions with their whole hierarchy (the
/// ancestors through the parent ids, the region, its descendants), clean-up
/// of the empty pending entries and the empty catalog hierarchy that such a
/// removal leaves, marking of regions about to be removed, and the record
/// of a new catalog version. A catalog is matched by the byte-equal text of
/// its resource name (vkn); in a region, the first per-catalog entry with
/// that name is the one changed.
///
/// Built on the stack for one operation and dropped: it changes the journal
/// in place without owning it, and takes no lock: the caller holds the
/// journal's mutex or works on a private copy. Parent ids may form cycles;
/// every walk ends. Nothing fails; what is missing is logged under the tag
/// "JournalAlgorithms" and skipped.
class JournalAlgorithmsBase {
 public:
  JournalAlgorithmsBase(journal::CommonJournal& journal, std::string vkn);
  virtual ~JournalAlgorithmsBase();

  JournalAlgorithmsBase(const JournalAlgorithmsBase&) = default;
  JournalAlgorithmsBase& operator=(const JournalAlgorithmsBase&) = delete;

  /// Takes the catalog's entry out of every region of the region's
  /// hierarchy but those in `keep`; a region left without entries leaves
  /// the journal. Then drops the empty pending leftovers around the touched
  /// regions (ClearRegionsHierarchy) and the catalog hierarchy's entry once
  /// it holds no regions (CleanCatalogHierarchy); both run also when the
  /// journal lacks the region.
  void RemoveMapRegion(std::uint64_t id, const std::vector<std::uint64_t>& keep);

  /// RemoveMapRegion of each id in order, keeping nothing.
  void RemoveMapRegions(const std::vector<std::uint64_t>& ids);

  /// For every catalog with an entry of its own, drops its pending entries
  /// of size 0 within the hierarchies of the given regions (only their ids
  /// are read); a region left without entries leaves the journal.
  virtual void ClearRegionsHierarchy(const std::vector<journal::RegionEntry>& regions);

  /// Removes the entry of the catalog's master (the first catalog entry
  /// naming the catalog by itself or as a dependency) once neither the
  /// master nor any of its dependencies holds a region.
  virtual void CleanCatalogHierarchy();

  /// Chooses the regions that a removal will take away and marks them, so
  /// that an interrupted removal leaves them pending rather than installed:
  /// the whole hierarchy (ancestors, the region, descendants) of each id,
  /// less `keep`; of these, the regions with an entry for the catalog have
  /// that entry set to kPending and are answered, the others are left out.
  std::set<std::uint64_t> CollectRegionsToRemove(const std::vector<std::uint64_t>& ids,
                                                 const std::vector<std::uint64_t>& keep);

  /// Records the catalog at `version` with metadata type kPartitions, in the
  /// first catalog entry naming it by itself or else by a dependency (then
  /// the dependency changes); nothing when the journal does not name it.
  void UpdateCatalogVersion(std::int64_t version);

 protected:
  journal::CommonJournal& journal_;
  std::string vkn_;
};

}  // namespace tesk::quellan::datastore
