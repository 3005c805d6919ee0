#pragma once

#include <cstdint>
#include <string>

namespace tesk::quellan::datastore {

/// The answer of a protected-cache repair, for the repair as a whole and
/// for each catalog in it. kInvalidPath belongs to the caller's own checks
/// of the folder and its marker; the validation never gives it.
enum class RepairStatus : std::int32_t {
  kSuccess = 0,
  kPartiallyRestored = 1,
  kInvalidPath = 2,
  kBrokenDb = 3,
  kNoOfflineVersion = 4,
  kNoJournal = 5,
};

/// The enumerator's name ("kSuccess" to "kNoJournal"); "unknown" for any
/// other value.
std::string RepairStatusToString(RepairStatus status);

}  // namespace tesk::quellan::datastore
