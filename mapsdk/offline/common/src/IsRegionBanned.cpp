/*
 * Without a political view, a region that lists views is banned; with one, a non-empty list admits
 * just its members, and the exceptions ban their members only when that list is empty.
 */
#include "mapsdk/offline/common/IsRegionBanned.h"

#include <algorithm>

namespace tesk::quellan::datastore {

bool IsRegionBanned(const com::varnok::platform::schema::quellan::v1::configuration::Region& region,
                    const std::optional<std::string>& political_view) {
  const auto& views = region.political_view_ids();
  if (!political_view) {
    return !views.empty();
  }
  if (!views.empty()) {
    return std::find(views.begin(), views.end(), *political_view) == views.end();
  }
  const auto& exceptions = region.political_view_id_exceptions();
  return std::find(exceptions.begin(), exceptions.end(), *political_view) != exceptions.end();
}

}  // namespace tesk::quellan::datastore
