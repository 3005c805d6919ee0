#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "mapsdk/offline/common/JournalRecords.h"

namespace tesk::quellan::datastore {

/// Changes of one catalog's part of the installed-regions journal where
/// regions leave it. A catalog is matched by the byte-equal text of its
/// resource name (vkn); in a region, the first per-catalog entry with that
/// name is the one changed.
///
/// Built on the stack for one operation and dropped: it changes the journal
/// in place without owning it, and takes no lock: the caller holds the
/// journal's mutex or works on a private copy. Parent ids may form cycles;
/// every walk ends.
class JournalAlgorithmsBase {
 public:
  JournalAlgorithmsBase(journal::CommonJournal& journal, std::string vkn);
  virtual ~JournalAlgorithmsBase();

  JournalAlgorithmsBase(const JournalAlgorithmsBase&) = default;
  JournalAlgorithmsBase& operator=(const JournalAlgorithmsBase&) = delete;

  /// Chooses the regions that a removal will take away and marks them, so
  /// that an interrupted removal leaves them pending rather than installed:
  /// the whole hierarchy (ancestors, the region, descendants) of each id,
  /// less `keep`; of these, the regions with an entry for the catalog have
  /// that entry set to kPending and are answered, the others are left out.
  std::set<std::uint64_t> CollectRegionsToRemove(const std::vector<std::uint64_t>& ids,
                                                 const std::vector<std::uint64_t>& keep);

 protected:
  journal::CommonJournal& journal_;
  std::string vkn_;
};

}  // namespace tesk::quellan::datastore
