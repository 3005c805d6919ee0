#include "mapsdk/datastore/common/DataMismatch.h"

#include "mapsdk/datastore/common/ToDataStoreError.h"

namespace tesk::quellan::datastore {
namespace {

// The platform has no error code of its own for damaged data; the answer is
// told apart by the start of its message.
constexpr char kDataMismatchMessage[] = "Downloaded data does not match its metadata";

}  // namespace

client::ApiError DataMismatchError(const std::string& detail) {
  return client::ApiError(client::ErrorCode::kUnknown, std::string(kDataMismatchMessage) + ": " + detail);
}

bool IsDataMismatch(const client::ApiError& error) {
  return error.GetErrorCode() == client::ErrorCode::kUnknown && error.GetMessage().rfind(kDataMismatchMessage, 0) == 0;
}

Error DownloadError(const client::ApiError& error) {
  return IsDataMismatch(error) ? Error::kInvalidData : ToDataStoreError(error.GetErrorCode());
}

}  // namespace tesk::quellan::datastore
