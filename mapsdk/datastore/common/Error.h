#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace tesk::quellan::datastore {

/// The data store's result code, carried by every answer of the map-data
/// layers and named in their log lines.
enum class Error : std::int32_t {
  kNone = 0,
  kUnknownCatalogHandle = 1,
  kFailedToGetResponse = 2,
  kNotFound = 3,
  kNotReady = 4,
  kDuplicateCatalog = 5,
  kInvalidData = 6,
  kIncompleteData = 7,
  kInvalidArgument = 8,
  kRequestCancelled = 9,
  kTimeOut = 10,
  kInternalServerFailure = 11,
  kServiceUnavailable = 12,
  kAccessDenied = 13,
  kBadRequest = 14,
  kPreconditionFailed = 15,
  kTooManyRequests = 16,
  kNetworkConnectionError = 17,
  kNotImplemented = 18,
  kForbidden = 19,
  kUnknown = 20,
  kOffline = 21,
  kDuplicate = 22,
  kCacheIO = 23,
  kProtectedCacheCorrupted = 24,
  kMigrationRequired = 25,
  kPendingUpdate = 26,
  kParallelRequest = 27,
  kUnknownLayer = 28,
  kNoContent = 29,
  kNoSpaceLeft = 30,
  /// The platform's certificate was not accepted.
  kCertificateRejected = 31,
};

/// The enumerator's name ("kNone" to "kCertificateRejected"); "Unknown" for
/// any value outside 0 to 31, a different text from kUnknown's.
std::string ErrorToString(Error error);

/// Writes the name.
std::ostream& operator<<(std::ostream& stream, Error error);

}  // namespace tesk::quellan::datastore
