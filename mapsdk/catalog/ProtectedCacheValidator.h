#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/catalog/CatalogIndexes.h"
#include "mapsdk/datastore/common/RepairStatus.h"
#include "mapsdk/offline/common/JournalEnums.h"
#include "mapsdk/offline/common/JournalRecords.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::quellan::datastore {

/// Repairs a protected cache whose parts may disagree after a crash or a
/// damaged database: for each catalog it restores a missing offline-version
/// record from the installed-regions journal, checks every installed region
/// of the journal against the bundles really cached, marks regions with
/// missing data pending, clears the data of catalogs that cannot be
/// repaired, and writes the corrected journal back.
///
/// Made for one repair over a cache helper of the protected cache, used by
/// one thread and dropped. RepairCache takes the helper's lock for the whole
/// repair; every write of the repair goes through the helper. A failed
/// answer stops the repair where it stands (what was written or cleared
/// stays) and writes no journal.
///
/// The answer's error tells the caller what to do with the folder: kBrokenDb
/// means the protected cache cannot be repaired (the lock failed for another
/// reason than space, the journal does not read, a catalog cannot be made or
/// cleared, or the journal write failed for another reason than space), and
/// the caller deletes the folder. kNoSpaceLeft means the repair could not
/// write for want of space: the folder and the repair marker stay, and a
/// later start repairs again. Log tag "ProtectedCacheValidator".
class ProtectedCacheValidator {
 public:
  /// One answer pair per requested catalog, in request order.
  using RepairResult = std::vector<std::pair<std::string, RepairStatus>>;
  using RepairResponse = client::ApiResponse<RepairResult, RepairStatus>;
  using IndexMap = CatalogIndexes::IndexMap;

  /// One region of one catalog, as the journal records it.
  struct CatalogRegion {
    std::uint64_t id = 0;
    std::optional<std::uint64_t> parent_id;
    journal::RegionCatalogEntry entry;
  };

  explicit ProtectedCacheValidator(std::shared_ptr<AbstractCacheHelper> cache_helper);
  virtual ~ProtectedCacheValidator();

  ProtectedCacheValidator(const ProtectedCacheValidator&) = delete;
  ProtectedCacheValidator& operator=(const ProtectedCacheValidator&) = delete;

  /// Locks the helper, compacts, validates and releases.
  RepairResponse RepairCache(const std::vector<std::string>& vkns);
  /// The validation of RepairCache; the helper must be locked.
  RepairResponse ValidateCacheContent(const std::vector<std::string>& vkns);
  /// One catalog; changes `journal` in place.
  RepairStatus ValidateCatalog(const std::string& vkn, journal::CommonJournal& journal);
  /// The catalog's three configuration partitions are cached.
  bool ValidateConfiguration(const std::string& vkn, std::int64_t version, UlvoCatalog& catalog);
  RepairStatus SaveJournal(const journal::CommonJournal& journal);
  /// Every bundle that the region's tiles cover is cached in each of the
  /// region's layer groups; a group that `indexes` lacks is not cached.
  bool IsRegionDataCached(UlvoCatalog& catalog, const CatalogRegion& region, const IndexMap& indexes,
                          CatalogMetadataType metadata_type);

 private:
  std::shared_ptr<AbstractCacheHelper> cache_helper_;
  bool data_removed_ = false;
};

}  // namespace tesk::quellan::datastore
