#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/NetworkStatistics.h"

namespace tesk::quellan::datastore {
class BundlesIndex;
}  // namespace tesk::quellan::datastore

namespace tesk::quellan::datastore::loader {

/// What the region data loader gathered for one catalog: the map packages
/// record, and either the decoded configuration with the layer groups'
/// bundle indexes (a download) or whether the configuration and index
/// partitions reached the cache (a prefetch). An absent answer was not asked
/// for, or has not arrived yet. A plain value; copies share the answers'
/// objects, which are never changed after they are stored.
struct DataStructureType {
  using MapPackagesResponse =
      client::ApiResponse<std::shared_ptr<std::vector<std::uint8_t>>, client::ApiError, client::NetworkStatistics>;
  using ConfigurationResponse =
      client::ApiResponse<std::shared_ptr<::quellan::decoder::CatalogConfiguration>, client::ApiError>;
  /// Bundle indexes keyed by layer-group name.
  using IndexMap = std::map<std::string, std::shared_ptr<const BundlesIndex>>;
  using IndexesResponse = client::ApiResponse<IndexMap, Error>;
  using PrefetchResponse = client::ApiResponse<client::ApiNoResult, client::ApiError>;

  /// The catalog's resource name in full text form.
  std::string catalog_vkn;
  /// The catalog's version when the loader was made.
  std::int64_t catalog_version = 0;
  std::size_t catalog_handle = 0;
  /// Partition "map_packages" of layer "configuration" (both modes).
  std::optional<MapPackagesResponse> map_packages_data;
  /// The decoded catalog configuration (download).
  std::optional<ConfigurationResponse> configuration;
  /// The bundle indexes (download).
  std::optional<IndexesResponse> indexes;
  /// Whether the configuration partitions are cached (prefetch).
  std::optional<PrefetchResponse> configuration_prefetch;
  /// Whether the index partitions are cached (prefetch).
  std::optional<PrefetchResponse> indexes_prefetch;
};

}  // namespace tesk::quellan::datastore::loader
