#pragma once

#include <cstdint>

namespace tesk::client {

/// Kinds of platform failure. The data store maps these one to one onto its
/// own result codes, so the numbering is fixed.
enum class ErrorCode : std::int32_t {
  kUnknown = 0,
  kCancelled = 1,
  kInvalidArgument = 2,
  kRequestTimeout = 3,
  kInternalFailure = 4,
  kServiceUnavailable = 5,
  kAccessDenied = 6,
  kBadRequest = 7,
  kPreconditionFailed = 8,
  kNotFound = 9,
  kTooManyRequests = 10,
  kNetworkConnection = 11,
  kCacheIO = 12,
  kNoSpaceLeft = 13,
  kOffline = 14,
  /// The platform's answer could not be used: it does not read as the
  /// answer asked for, or it passed the ceiling set for it.
  kInvalidResponse = 15,
  /// The platform's certificate was not accepted, so nothing was asked.
  kCertificateRejected = 16,
};

}  // namespace tesk::client
