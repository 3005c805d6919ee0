#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/MapPackageConfiguration.pb.h"
#include "mapsdk/catalog/RegionSize.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/common/DataStructureType.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"

namespace tesk::quellan::datastore {

class BundlesIndex;

/// Turns a catalog's map packages (partition "map_packages" of layer
/// "configuration") into the map regions that offline work uses: parses the
/// regions, filters them for a political view, sizes them per layer group
/// from their statistics or from the bundle indexes, adds virtual regions
/// (bit 63 of the id set) and merges the regions of linked catalogs.
///
/// Stateless functions, callable on any thread; they read their arguments
/// only, except ExtendMapPackageConfiguration, which changes the given
/// configuration in place. Failures are values: an empty pointer, false, or
/// a failed answer with the data store's Error; nothing throws on bad data.
/// Log tag "MapRegionsHelper".
class MapRegionsHelper {
 public:
  using Configuration = com::varnok::platform::schema::quellan::v1::configuration::MapPackageConfiguration;
  using RegionSizes = std::unordered_map<std::uint64_t, RegionSize>;
  using SharedRegionSizes = std::shared_ptr<const RegionSizes>;
  /// Bundle indexes by layer-group name.
  using IndexMap = std::map<std::string, std::shared_ptr<const BundlesIndex>>;
  using SizesResponse = client::ApiResponse<SharedRegionSizes, Error>;

  /// The regions of one catalog, or of several merged. Either pointer may be
  /// empty in an empty value.
  struct MapRegionsData {
    std::shared_ptr<Configuration> map_package_configuration;
    SharedRegionSizes region_sizes;
  };
  using MapRegionsDataResponse = client::ApiResponse<MapRegionsData, Error>;

  /// The map package configuration of a complete configuration message;
  /// empty, with a warning, when the bytes do not parse or hold none.
  static std::shared_ptr<Configuration> ParseMapRegions(const std::vector<std::uint8_t>& bytes);

  /// Removes the regions hidden for the political view and every region
  /// whose id came earlier (hidden or not), keeping the order of the rest.
  static void FilterRegions(Configuration& configuration, const std::optional<std::string>& political_view);

  /// The filtered and sized regions of one catalog's loaded data; fails with
  /// the first input that failed or is invalid.
  static MapRegionsDataResponse ParseMapRegionsData(const std::optional<std::string>& political_view,
                                                    const loader::DataStructureType& data);

  /// Sizes the requested regions, their ancestors and their descendants.
  /// Always successful.
  static SizesResponse CalculateSizes(const Configuration& configuration, const IndexMap& indexes,
                                      const std::vector<std::uint64_t>& region_ids);

  /// Sizes every region; fails with kRequestCancelled once `context` is
  /// cancelled.
  static SizesResponse CalculateSizes(const Configuration& configuration, const IndexMap& indexes,
                                      const client::CancellationContext& context);

  /// Appends a region with only an id and data tiles, unless the id is
  /// taken. In place: every holder of `configuration` sees it, so extend only
  /// a configuration that no other thread reads (copy a shared one first).
  static bool ExtendMapPackageConfiguration(const std::shared_ptr<Configuration>& configuration,
                                            std::uint64_t region_id, const std::vector<std::uint64_t>& tiles);

  /// One view of several catalogs' regions: sizes of one id added up, the
  /// first region of each id, and no layer groups.
  static MapRegionsData MergeMapRegionsData(const std::vector<MapRegionsData>& data);
};

}  // namespace tesk::quellan::datastore
