/*
 * Builds the requests for catalog versions and layer partitions, sends them through the given
 * TeskClient and turns the responses into typed results. Each call follows the same path: collect
 * query and headers, hand them to CallApi, then convert the response with ResultOf or
 * PartitionsResultOf. GetPartitionsStream leaves out the last step and returns the HttpResponse
 * itself. The methods work from their arguments alone, so no call depends on an earlier one.
 */
#include "platform/dataservice/read/MetadataApi.h"

#include <rapidjson/document.h>

#include <memory>
#include <utility>

#include "platform/core/utils/JsonDocument.h"
#include "platform/core/utils/JsonWriter.h"
#include "platform/core/utils/Url.h"
#include "platform/dataservice/read/ParseResponse.h"
#include "platform/dataservice/read/src/ResponseResult.h"

namespace tesk::dataservice::read {
namespace {

using Parameters = client::TeskClient::ParametersType;

Parameters AcceptJson() { return {{"Accept", "application/json"}}; }

// The parts of a partitions request that depend on the arguments. The callers move the members out
// into CallApi, so a built request serves one call.
struct PartitionsRequest {
  std::string path;
  Parameters query;
  Parameters headers;
};

// GetPartitions and GetPartitionsStream both build their request here, so they ask for the same
// thing and differ in how the answer is delivered. A new parameter added here reaches both.
PartitionsRequest BuildPartitionsRequest(const std::string& layer_id, std::optional<std::int64_t> version,
                                         const MetadataApi::AdditionalFields& additional_fields,
                                         const std::optional<std::string>& range,
                                         const std::optional<std::string>& billing_tag) {
  PartitionsRequest request;
  // The layer id is outside text: one encoded segment, so it cannot change
  // the path or add a query.
  request.path = "/layers/" + utils::UrlEncodePathSegment(layer_id) + "/partitions";
  request.headers = AcceptJson();
  // The range goes out as a header and not in the query, with its text unchanged; the caller
  // supplies the complete header value.
  if (range) {
    request.headers.emplace("Range", *range);
  }
  if (!additional_fields.empty()) {
    request.query.emplace("additionalFields", JoinFields(additional_fields));
  }
  if (billing_tag) {
    request.query.emplace("billingTag", *billing_tag);
  }
  // Optional arguments are tested for presence, not for value: version 0 is sent as version=0,
  // while an unset version leaves the parameter out.
  if (version) {
    request.query.emplace("version", std::to_string(*version));
  }
  return request;
}

}  // namespace

// Gives a JSON object with one "dependencies" array. A dependency with vkn "a" and version 3
// becomes an item with "vkn": "a" and "version": 3. Without dependencies the array is still
// written, but empty.
std::string MetadataApi::SerializeDependencies(const std::vector<model::CatalogVersion>& dependencies) {
  tesk::json::Document document(rapidjson::kObjectType);
  // The values below share this one allocator. RapidJSON moves values by taking over their
  // pointers, so memory from another pool could be gone before the document is written.
  auto& allocator = document.GetAllocator();
  tesk::json::Value list(rapidjson::kArrayType);
  for (const auto& dependency : dependencies) {
    tesk::json::Value item(rapidjson::kObjectType);
    // This constructor copies the characters into the document's pool, so the item doesn't rely on
    // the string that GetVkn returns. The explicit length keeps characters after a NUL.
    item.AddMember("vkn",
                   tesk::json::Value(dependency.GetVkn().data(),
                                    static_cast<rapidjson::SizeType>(dependency.GetVkn().size()), allocator),
                   allocator);
    item.AddMember("version", tesk::json::Value(dependency.GetVersion()), allocator);
    // PushBack takes the value over and leaves item null, so item has to be created anew in each
    // round.
    list.PushBack(std::move(item), allocator);
  }
  document.AddMember("dependencies", std::move(list), allocator);
  tesk::json::StringBuffer buffer;
  tesk::json::Writer writer(buffer);
  document.Accept(writer);
  // The size is passed so that the text is copied whole without searching for its end.
  return std::string(buffer.GetString(), buffer.GetSize());
}

CompatibleVersionsResponse MetadataApi::GetCompatibleVersions(const client::TeskClient& client,
                                                              const std::vector<model::CatalogVersion>& dependencies,
                                                              std::int32_t limit,
                                                              client::CancellationContext context) {
  const std::string text = SerializeDependencies(dependencies);
  // The text is copied into a shared, constant byte vector. The request therefore owns its body
  // and doesn't depend on the local string, which ends with this method.
  auto body = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
  // The dependencies travel as the JSON body, hence the POST and the content type; the limit stays
  // in the query.
  auto response = client.CallApi("/versions/compatibles", "POST", {{"limit", std::to_string(limit)}}, AcceptJson(),
                                 Parameters(), std::move(body), "application/json", std::move(context));
  return ResultOf<model::VersionsResponse>(response);
}

CatalogVersionResponse MetadataApi::GetLatestCatalogVersion(const client::TeskClient& client,
                                                            std::int64_t start_version,
                                                            const std::optional<std::string>& billing_tag,
                                                            client::CancellationContext context) {
  Parameters query{{"startVersion", std::to_string(start_version)}};
  if (billing_tag) {
    query.emplace("billingTag", *billing_tag);
  }
  // A GET without a body: the null pointer and the empty content type take the places that
  // GetCompatibleVersions fills.
  auto response =
      client.CallApi("/versions/latest", "GET", std::move(query), AcceptJson(), Parameters(), nullptr, "", std::move(context));
  return ResultOf<model::VersionResponse>(response);
}

VersionInfosResponse MetadataApi::ListVersions(const client::TeskClient& client, std::int64_t start_version,
                                               std::int64_t end_version,
                                               const std::optional<std::string>& billing_tag,
                                               client::CancellationContext context) {
  // Both bounds are sent in each call as decimal text. The billing tag joins them only when the
  // caller has set it.
  Parameters query{{"startVersion", std::to_string(start_version)}, {"endVersion", std::to_string(end_version)}};
  if (billing_tag) {
    query.emplace("billingTag", *billing_tag);
  }
  auto response = client.CallApi("/versions", "GET", std::move(query), AcceptJson(), Parameters(), nullptr, "", std::move(context));
  return ResultOf<model::VersionInfos>(response);
}

PartitionsResponse MetadataApi::GetPartitions(const client::TeskClient& client, const std::string& layer_id,
                                              std::optional<std::int64_t> version,
                                              const AdditionalFields& additional_fields,
                                              const std::optional<std::string>& range,
                                              const std::optional<std::string>& billing_tag,
                                              client::CancellationContext context) {
  auto request = BuildPartitionsRequest(layer_id, version, additional_fields, range, billing_tag);
  auto response = client.CallApi(std::move(request.path), "GET", std::move(request.query), std::move(request.headers),
                                 Parameters(), nullptr, "", std::move(context));
  // Partition lists go through PartitionsResultOf, not through the ResultOf template that the
  // version calls use.
  return PartitionsResultOf(response);
}

client::HttpResponse MetadataApi::GetPartitionsStream(const client::TeskClient& client, const std::string& layer_id,
                                                      std::optional<std::int64_t> version,
                                                      const AdditionalFields& additional_fields,
                                                      const std::optional<std::string>& range,
                                                      const std::optional<std::string>& billing_tag,
                                                      client::TeskClient::DataCallback data_callback,
                                                      client::CancellationContext context) {
  auto request = BuildPartitionsRequest(layer_id, version, additional_fields, range, billing_tag);
  // The callback takes the place of the empty Parameters in the other calls. The response is
  // returned as CallApi gives it, so no model is built here and the caller has to look at the
  // status and handle the data.
  return client.CallApi(std::move(request.path), "GET", std::move(request.query), std::move(request.headers),
                        std::move(data_callback), nullptr, "", std::move(context));
}

}  // namespace tesk::dataservice::read
