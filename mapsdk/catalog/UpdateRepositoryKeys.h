#pragma once

#include <cstdint>
#include <string>

/// The cache keys of the catalog-state records that UpdateRepository reads
/// and writes. Other writers of these records (the catalog manager's previous
/// version, the catalog's release timestamps, the offline update job clearing
/// an old version) build their keys here too. Resource names are taken as
/// given: nothing is checked, so an empty one gives a key beginning with "::".
namespace tesk::quellan::datastore {

/// Which version record of a catalog.
enum class VersionKind : std::int32_t {
  /// The version whose data is installed offline in the protected cache.
  kOffline = 0,
  /// The version that the catalog manager keeps as a catalog's previous one.
  kPrevious = 1,
};

inline constexpr const char* kInstalledRegionsKey = "internal::protected::installedRegions";
inline constexpr const char* kInstalledRegionsBackupKey = "internal::protected::backup::installedRegions";
inline constexpr const char* kPoliticalViewKey = "internal::protected::politicalView";
inline constexpr const char* kOfflineVersionKey = "offlineVersion";
inline constexpr const char* kPreviousVersionKey = "previousVersion";
inline constexpr const char* kReleaseTimestampKey = "releaseTimestamp";

/// vkn + "::" + "previousVersion" for kPrevious, else "offlineVersion".
std::string MakeVersionKey(VersionKind kind, const std::string& vkn);

/// "releaseTimestamp::" + the decimal text of the version.
std::string MakeVersionSuffixKey(std::int64_t version);

/// vkn + "::" + MakeVersionSuffixKey(version).
std::string MakeReleaseTimestampKey(const std::string& vkn, std::int64_t version);

}  // namespace tesk::quellan::datastore
