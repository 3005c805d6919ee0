/*
 * Builds keys joined by "::". The kind kPrevious selects the previous version key and other kinds
 * the offline one; a release timestamp key ends in the version number.
 */
#include "mapsdk/catalog/UpdateRepositoryKeys.h"

namespace tesk::quellan::datastore {

std::string MakeVersionKey(VersionKind kind, const std::string& vkn) {
  return vkn + "::" + (kind == VersionKind::kPrevious ? kPreviousVersionKey : kOfflineVersionKey);
}

std::string MakeVersionSuffixKey(std::int64_t version) {
  return std::string(kReleaseTimestampKey) + "::" + std::to_string(version);
}

std::string MakeReleaseTimestampKey(const std::string& vkn, std::int64_t version) {
  return vkn + "::" + MakeVersionSuffixKey(version);
}

}  // namespace tesk::quellan::datastore
