#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/MapPackageConfiguration.pb.h"
#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "mapsdk/offline/jobs/slices/PrefetchSlice.h"
#include "mapsdk/offline/jobs/slices/RegionsProgress.h"

namespace tesk::quellan::datastore {

/// Turns requested map regions into prefetch slices: each requested region
/// is split into its leaf regions (its deepest descendants in the map
/// packages, or itself), and each leaf's bundle roots per layer group into
/// slices of at most `slice_size` roots, pushed at the front of `slices`.
/// `progress` gets the bundle totals: a leaf counts its bundles over all
/// layer groups, a requested region the totals of its leaves. A leaf reached
/// from several requested regions is sliced once and counts in each.
///
/// Slice size -1 puts all roots of a leaf and layer group in one slice; 0
/// counts as 1. A requested region missing from the map packages changes
/// nothing, and a layer group without a bundle index gives no slice. The
/// catalog configuration may be null (no virtual tiling then). Nothing
/// downloads, locks or logs; the inputs are read only.
namespace prefetch_slices {

using BundleIndexes = std::map<std::string, std::shared_ptr<const BundlesIndex>>;
using MapPackageConfiguration = com::varnok::platform::schema::quellan::v1::configuration::MapPackageConfiguration;
using CatalogConfigurationPtr = std::shared_ptr<::quellan::decoder::CatalogConfiguration>;
using SharedLayerGroups = std::vector<std::shared_ptr<const std::string>>;

}  // namespace prefetch_slices

/// Slices every requested region, in order; the slices share one string per
/// layer group.
void BuildDataSlices(RegionsProgress& progress, std::size_t catalog_handle,
                     const prefetch_slices::BundleIndexes& indexes,
                     const std::shared_ptr<const prefetch_slices::MapPackageConfiguration>& map_packages,
                     const prefetch_slices::CatalogConfigurationPtr& catalog_configuration,
                     const std::vector<std::uint64_t>& region_ids, const std::vector<std::string>& layer_groups,
                     std::int32_t slice_size, PrefetchSliceList& slices);

/// Slices one requested region.
void BuildRegionSlices(RegionsProgress& progress, std::size_t catalog_handle,
                       const prefetch_slices::BundleIndexes& indexes,
                       const std::shared_ptr<const prefetch_slices::MapPackageConfiguration>& map_packages,
                       const prefetch_slices::CatalogConfigurationPtr& catalog_configuration, std::uint64_t region_id,
                       const prefetch_slices::SharedLayerGroups& layer_groups, std::int32_t slice_size,
                       PrefetchSliceList& slices);

/// The layer group names as the shared strings that slices carry.
prefetch_slices::SharedLayerGroups ShareLayerGroups(const std::vector<std::string>& layer_groups);

}  // namespace tesk::quellan::datastore
