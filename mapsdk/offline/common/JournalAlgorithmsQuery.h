#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mapsdk/offline/common/JournalRecords.h"

namespace tesk::quellan::datastore {

/// Read-only questions about one catalog's part of the installed-regions
/// journal. A catalog is matched by the byte-equal text of its resource
/// name (vkn); a region belongs to the catalog when one of its per-catalog
/// entries carries that name.
///
/// Built on the stack for a question or two and dropped: it refers to the
/// journal without owning it, so the journal must outlive it, and it takes
/// no lock: the caller holds the journal's mutex or works on a private copy.
class JournalAlgorithmsQuery {
 public:
  JournalAlgorithmsQuery(const journal::CommonJournal& journal, std::string vkn);

  /// The ids of the regions with an installed entry for the catalog (any
  /// such entry of a region counts), in journal order; banned regions too.
  std::vector<std::uint64_t> GetInstalledRegions() const;

 private:
  const journal::CommonJournal& journal_;
  std::string vkn_;
};

}  // namespace tesk::quellan::datastore
