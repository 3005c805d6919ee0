/*
 * Translates client error codes into datastore errors. The plain mapping works from the code
 * alone, while the data variant uses it for specific codes and, for kUnknown, reads the message to
 * tell bad data from a read that failed for another reason.
 */
#include "mapsdk/datastore/common/ToDataStoreError.h"

#include "mapsdk/datastore/common/CancelledResponse.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {

Error ToDataStoreError(client::ErrorCode code) {
  switch (code) {
    case client::ErrorCode::kCancelled:
      return Error::kRequestCancelled;
    case client::ErrorCode::kInvalidArgument:
      return Error::kInvalidArgument;
    case client::ErrorCode::kRequestTimeout:
      return Error::kTimeOut;
    case client::ErrorCode::kInternalFailure:
      return Error::kInternalServerFailure;
    case client::ErrorCode::kServiceUnavailable:
      return Error::kServiceUnavailable;
    case client::ErrorCode::kAccessDenied:
      return Error::kAccessDenied;
    case client::ErrorCode::kBadRequest:
      return Error::kBadRequest;
    case client::ErrorCode::kPreconditionFailed:
      return Error::kPreconditionFailed;
    case client::ErrorCode::kNotFound:
      return Error::kNotFound;
    case client::ErrorCode::kTooManyRequests:
      return Error::kTooManyRequests;
    case client::ErrorCode::kNetworkConnection:
      return Error::kNetworkConnectionError;
    case client::ErrorCode::kCacheIO:
      return Error::kCacheIO;
    case client::ErrorCode::kNoSpaceLeft:
      return Error::kNoSpaceLeft;
    case client::ErrorCode::kOffline:
      return Error::kOffline;
    case client::ErrorCode::kInvalidResponse:
      return Error::kInvalidData;
    case client::ErrorCode::kCertificateRejected:
      return Error::kCertificateRejected;
    // With no default label, compilers that warn about unhandled enumerators can point out a newly
    // added code. Until it is mapped, it falls through to kUnknown below.
    case client::ErrorCode::kUnknown:
      break;
  }
  return Error::kUnknown;
}

bool NamesOutOfMemory(const std::string& text) { return thread::NamesOutOfMemory(text); }

Error ToDataStoreDataError(const client::ApiError& error) {
  // A specific code wins whatever the message says: kInvalidResponse becomes kInvalidData,
  // kOffline stays kOffline.
  if (error.GetErrorCode() != client::ErrorCode::kUnknown) {
    return ToDataStoreError(error.GetErrorCode());
  }
  // A read that ran out of memory, or whose work ended by an exception or
  // without an answer, says nothing of the data.
  const std::string& message = error.GetMessage();
  // Both causes must equal the whole message; with extra text around one, the result becomes
  // kInvalidData unless NamesOutOfMemory matches.
  const bool thrown = NamesOutOfMemory(message) || message == kUnwoundCause || message == kLostCause;
  return thrown ? Error::kUnknown : Error::kInvalidData;
}

}  // namespace tesk::quellan::datastore
