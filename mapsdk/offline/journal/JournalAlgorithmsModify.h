#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mapsdk/catalog/MapRegionsHelper.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/common/JournalAlgorithmsBase.h"
#include "mapsdk/offline/common/JournalRecords.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::quellan::datastore {

/// The writing side of the journal algorithms for one catalog at one
/// version: records which map regions of the catalog are prefetched
/// (kPending) and installed (kInstalled), their layer groups and raw sizes,
/// and which regions the political view bans. Works from the catalog's map
/// regions data: the map package configuration (ids, parents, data tiles,
/// political views) and the region sizes (raw bytes per layer group).
///
/// Built on the stack for one operation inside a change of the common
/// journal (or on a private copy) and dropped; a copy refers to the same
/// journal and shares the regions data. No lock of its own. The journal and
/// the configuration come from outside: parent ids may form cycles, and
/// every walk ends. Nothing fails or throws; problems are logged under the
/// tag "JournalAlgorithms" and the operation goes on with the next region.
/// Without region sizes every size is 0 (each logged as a region without
/// sizes), and regions cannot be created as installed.
class JournalAlgorithmsModify : public JournalAlgorithmsBase {
 public:
  using MapRegionsData = MapRegionsHelper::MapRegionsData;
  using RegionResponse = client::ApiResponse<journal::RegionEntry, Error>;
  using RegionCatalogResponse = client::ApiResponse<journal::RegionCatalogEntry, Error>;

  JournalAlgorithmsModify(journal::CommonJournal& journal, const std::string& vkn, std::int64_t version,
                          MapRegionsData map_regions_data);
  ~JournalAlgorithmsModify() override;

  JournalAlgorithmsModify(const JournalAlgorithmsModify&) = default;

  /// The raw bytes of the region's data in the layer groups (a name given
  /// twice counts twice); 0 when `sizes` holds no entry for the region, or
  /// is null.
  virtual std::uint64_t CalculateSize(std::uint64_t region_id, const std::vector<std::string>& layer_groups,
                                      const MapRegionsHelper::SharedRegionSizes& sizes) const;

  /// Records each region, with its configuration descendants, for the
  /// catalog: missing regions and entries are appended (parent ids from the
  /// configuration), the layer groups merged; an entry whose groups grew or
  /// that had no tiles turns kPending with tiles and size refreshed. Then
  /// records the catalog at the version unless the journal names it at that
  /// version already (by itself or as a dependency).
  void AddMapRegions(const std::vector<std::uint64_t>& ids, const std::vector<std::string>& layer_groups);

  /// Marks the regions and their journal descendants installed for the
  /// catalog, and with them every configuration ancestor whose children are
  /// all installed; regions and entries missing for those are created as
  /// installed, with the catalog's layer groups, their data tiles and size.
  /// Answers every id handled, also those that could not be created.
  std::set<std::uint64_t> UpdateStatusToInstalled(const std::vector<std::uint64_t>& ids);

  /// Gives the catalog's entry of every region in the region's hierarchy the
  /// layer groups and the size over them; the status stays.
  void UpdateLayerGroups(std::uint64_t region_id, const std::vector<std::string>& layer_groups);

  /// Sets the ban of every region holding the catalog by IsRegionBanned of
  /// its configuration region; regions the configuration lacks keep theirs.
  void UpdatePoliticalView(std::optional<std::string> political_view);

  /// A region entry for the configuration region `id`, its parent from the
  /// configuration and no entries; kNotFound when the configuration lacks it.
  RegionResponse CreateRegion(const MapRegionsData& data, std::uint64_t id) const;

  /// An installed entry of `vkn` for the configuration region `id` with the
  /// layer groups, the region's data tiles and the size over the groups;
  /// kNotFound when the configuration lacks the region, kUnknown without
  /// region sizes.
  RegionCatalogResponse CreateCatalogRegion(const std::string& vkn, const MapRegionsData& data, std::uint64_t id,
                                            const std::vector<std::string>& layer_groups) const;

 private:
  using ConfigurationRegion = com::varnok::platform::schema::quellan::v1::configuration::Region;

  /// CreateRegion and CreateCatalogRegion for a region already looked up
  /// (null when the configuration lacks it).
  RegionResponse MakeRegion(const ConfigurationRegion* source, std::uint64_t id) const;
  RegionCatalogResponse MakeCatalogRegion(const std::string& vkn, const MapRegionsData& data,
                                          const ConfigurationRegion* source, std::uint64_t id,
                                          const std::vector<std::string>& layer_groups) const;

  MapRegionsData map_regions_data_;
  std::int64_t version_;
};

}  // namespace tesk::quellan::datastore
