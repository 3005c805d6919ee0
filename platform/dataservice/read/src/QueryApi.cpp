/*
 * Builds two GET requests for a layer, one for partitions by id and one for a quad tree index, and
 * sends them through the client it is given. Optional arguments are added only when present, and
 * the caller's cancellation context goes along with the call. The answers differ: the id request
 * is checked and parsed by PartitionsResultOf, while the index request hands back the raw HTTP
 * response, so its caller has to look at the status. No state is kept between calls.
 */
#include "platform/dataservice/read/QueryApi.h"

#include <utility>

#include "platform/core/log/Log.h"
#include "platform/core/utils/Url.h"
#include "platform/dataservice/read/src/ResponseResult.h"

namespace tesk::dataservice::read {
namespace {

using Parameters = client::TeskClient::ParametersType;

constexpr char kQueryApiLogTag[] = "read::QueryApi";

}  // namespace

PartitionsResponse QueryApi::GetPartitionsbyId(const client::TeskClient& client, const std::string& layer_id,
                                               const PartitionIds& partition_ids,
                                               std::optional<std::int64_t> version,
                                               const AdditionalFields& additional_fields,
                                               const std::optional<std::string>& billing_tag,
                                               client::CancellationContext context) {
  Parameters query;
  for (const auto& id : partition_ids) {
    // Every id goes under the same key, so the parameter container has to keep repeated keys: ids
    // 1 and 2 give two partition entries. An empty id list adds none.
    query.emplace("partition", id);
  }
  if (!additional_fields.empty()) {
    query.emplace("additionalFields", JoinFields(additional_fields));
  }
  if (billing_tag) {
    query.emplace("billingTag", *billing_tag);
  }
  if (version) {
    query.emplace("version", std::to_string(*version));
  }
  auto response = client.CallApi("/layers/" + utils::UrlEncodePathSegment(layer_id) + "/partitions", "GET",
                                 std::move(query), {{"Accept", "application/json"}}, Parameters(), nullptr, "",
                                 std::move(context));
  TESK_LOG(::tesk::logging::Level::kTrace, kQueryApiLogTag, "GetPartitionsbyId, layer_id=%s, status=%d",
           layer_id.c_str(), static_cast<int>(response.GetStatus()));
  return PartitionsResultOf(response);
}

client::HttpResponse QueryApi::QuadTreeIndex(const client::TeskClient& client, const std::string& layer_id,
                                             const std::string& root_quad_key, std::optional<std::int64_t> version,
                                             std::int32_t depth, const AdditionalFields& additional_fields,
                                             const std::optional<std::string>& billing_tag,
                                             client::CancellationContext context) {
  std::string path = "/layers/" + utils::UrlEncodePathSegment(layer_id);
  // The version belongs to the path here, not to the query: version 7, root 5 and depth 4 end in
  // /versions/7/quadkeys/5/depths/4. Without a version that pair of segments is left out.
  if (version) {
    path += "/versions/" + std::to_string(*version);
  }
  path += "/quadkeys/" + utils::UrlEncodePathSegment(root_quad_key) + "/depths/" + std::to_string(depth);
  Parameters query;
  if (!additional_fields.empty()) {
    query.emplace("additionalFields", JoinFields(additional_fields));
  }
  if (billing_tag) {
    query.emplace("billingTag", *billing_tag);
  }
  return client.CallApi(std::move(path), "GET", std::move(query), {{"Accept", "application/json"}}, Parameters(),
                        nullptr, "", std::move(context));
}

}  // namespace tesk::dataservice::read
