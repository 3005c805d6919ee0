#pragma once

#include <cstdint>
#include <string>

namespace tesk::cache {

/// Status codes of the optimized cache's storage code. There is no code 0;
/// kUnknown stands for any other failure of the database library.
enum class StorageStatus : std::uint8_t {
  kOk = 1,
  kPreconditionFailed = 2,
  kNotFound = 3,
  kCorrupted = 4,
  kIOError = 5,
  kInvalidArgument = 6,
  kExpired = 7,
  kRepaired = 8,
  kNoSpaceLeft = 9,
  kUnknown = 10,
};

/// The code's name; "kUnknown" for 10 and for any value outside 1 to 10.
inline std::string StorageStatusToString(StorageStatus status) {
  switch (status) {
    case StorageStatus::kOk:
      return "kOk";
    case StorageStatus::kPreconditionFailed:
      return "kPreconditionFailed";
    case StorageStatus::kNotFound:
      return "kNotFound";
    case StorageStatus::kCorrupted:
      return "kCorrupted";
    case StorageStatus::kIOError:
      return "kIOError";
    case StorageStatus::kInvalidArgument:
      return "kInvalidArgument";
    case StorageStatus::kExpired:
      return "kExpired";
    case StorageStatus::kRepaired:
      return "kRepaired";
    case StorageStatus::kNoSpaceLeft:
      return "kNoSpaceLeft";
    case StorageStatus::kUnknown:
      break;
  }
  return "kUnknown";
}

}  // namespace tesk::cache
