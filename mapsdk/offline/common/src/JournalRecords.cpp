#include "mapsdk/offline/common/JournalRecords.h"

namespace tesk::quellan::datastore::journal {

bool RegionEntry::operator==(const RegionEntry& other) const {
  return id == other.id && parent_id == other.parent_id && catalogs == other.catalogs;
}

}  // namespace tesk::quellan::datastore::journal
