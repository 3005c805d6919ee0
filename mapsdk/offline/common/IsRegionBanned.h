#pragma once

#include <optional>
#include <string>

#include "com/varnok/platform/schema/quellan/v1/configuration/MapPackageConfiguration.pb.h"

namespace tesk::quellan::datastore {

/// Whether a map-package region is hidden under a political view (texts
/// compared byte for byte): without a view, when the region lists any
/// political-view ids; with one, when the region lists ids but not the
/// view, or lists none and names the view among its exceptions. Pure; any
/// thread.
bool IsRegionBanned(const com::varnok::platform::schema::quellan::v1::configuration::Region& region,
                    const std::optional<std::string>& political_view);

}  // namespace tesk::quellan::datastore
