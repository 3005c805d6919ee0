/*
 * Parses a response body as JSON and fills the model type T from it, or returns an ApiError when
 * the text is no JSON object or array.
 */
#include "platform/dataservice/read/ParseResponse.h"

#include <rapidjson/document.h>

#include "platform/core/utils/JsonDocument.h"
#include "platform/dataservice/read/model/JsonModels.h"

namespace tesk::dataservice::read {

template <typename T>
client::ApiResponse<T, client::ApiError> ParseResponse(std::stringstream& body) {
  tesk::json::Document document;
  // str() gives the whole buffer wherever the read position stands. A bare value such as 42 or
  // null is valid JSON but is refused, since FromJson gets an object or an array.
  if (!model::ParseJsonText(body.str(), document) || !(document.IsObject() || document.IsArray())) {
    return client::ApiError(client::ErrorCode::kUnknown, "Fail parsing response.");
  }
  T result;
  model::FromJson(document, result);
  return result;
}

// The template body is visible in this file alone, so other files can link just the types listed
// here. A new model needs its own line, and a FromJson for it.
template client::ApiResponse<model::Partitions, client::ApiError> ParseResponse(std::stringstream&);
template client::ApiResponse<model::VersionResponse, client::ApiError> ParseResponse(std::stringstream&);
template client::ApiResponse<model::VersionInfos, client::ApiError> ParseResponse(std::stringstream&);
template client::ApiResponse<model::VersionsResponse, client::ApiError> ParseResponse(std::stringstream&);

}  // namespace tesk::dataservice::read
