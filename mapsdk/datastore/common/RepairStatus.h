#pragma once

#include <cstdint>
#include <string>

namespace tesk::quellan::datastore {

/// The answer of a protected-cache repair, for the repair as a whole and
/// for each catalog in it. kInvalidPath belongs to the caller's own checks
/// of the folder and its marker; the validation never gives it. kBrokenDb
/// tells the caller to delete the protected cache; kNoSpaceLeft, that the
/// repair could not write for want of space and is to run again later.
enum class RepairStatus : std::int32_t {
  kSuccess = 0,
  kPartiallyRestored = 1,
  kInvalidPath = 2,
  kBrokenDb = 3,
  kNoOfflineVersion = 4,
  kNoJournal = 5,
  kNoSpaceLeft = 6,
};

/// The enumerator's name ("kSuccess" to "kNoSpaceLeft"); "unknown" for any
/// other value.
std::string RepairStatusToString(RepairStatus status);

}  // namespace tesk::quellan::datastore
