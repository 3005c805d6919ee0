/*
 * Turns error codes into their names for text and streams by using the code's number as an index
 * into a table.
 */
#include "mapsdk/datastore/common/Error.h"

#include <array>

namespace tesk::quellan::datastore {
namespace {

// The order must follow the enumerators' values, and the size must match the entries: a missing
// one would leave a null pointer, from which no std::string can be made.
constexpr std::array<const char*, 32> kNames = {
    "kNone",
    "kUnknownCatalogHandle",
    "kFailedToGetResponse",
    "kNotFound",
    "kNotReady",
    "kDuplicateCatalog",
    "kInvalidData",
    "kIncompleteData",
    "kInvalidArgument",
    "kRequestCancelled",
    "kTimeOut",
    "kInternalServerFailure",
    "kServiceUnavailable",
    "kAccessDenied",
    "kBadRequest",
    "kPreconditionFailed",
    "kTooManyRequests",
    "kNetworkConnectionError",
    "kNotImplemented",
    "kForbidden",
    "kUnknown",
    "kOffline",
    "kDuplicate",
    "kCacheIO",
    "kProtectedCacheCorrupted",
    "kMigrationRequired",
    "kPendingUpdate",
    "kParallelRequest",
    "kUnknownLayer",
    "kNoContent",
    "kNoSpaceLeft",
    "kCertificateRejected",
};

}  // namespace

std::string ErrorToString(Error error) {
  const auto value = static_cast<std::int32_t>(error);
  // Code 31 still gives "kCertificateRejected", while 32 or -1 gives "Unknown", which differs from
  // "kUnknown", the name at 20.
  if (value < 0 || value >= static_cast<std::int32_t>(kNames.size())) {
    return "Unknown";
  }
  return kNames[static_cast<std::size_t>(value)];
}

std::ostream& operator<<(std::ostream& stream, Error error) { return stream << ErrorToString(error); }

}  // namespace tesk::quellan::datastore
