/*
 * Turns catalog responses into a short text for log lines: "none" for a success, otherwise the
 * text of the data store error that the response's error code maps to. Both overloads share one
 * template.
 */
#include "mapsdk/catalog/CatalogCallbackAdapters.h"

#include "mapsdk/datastore/common/ToDataStoreError.h"

namespace tesk::quellan::datastore {
namespace {

template <typename Response>
std::string ResponseLogArgument(const Response& response) {
  if (response.IsSuccessful()) {
    return "none";
  }
  return ErrorToString(ToDataStoreError(response.GetError().GetErrorCode()));
}

}  // namespace

std::string ToLogArgument(const client::ApiResponse<client::ApiNoResult, client::ApiError>& response) {
  return ResponseLogArgument(response);
}

std::string ToLogArgument(const dataservice::read::PartitionsResponse& response) {
  return ResponseLogArgument(response);
}

}  // namespace tesk::quellan::datastore
