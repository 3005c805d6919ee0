#include "platform/dataservice/read/BlobApi.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/core/http/NetworkSettings.h"
#include "platform/core/utils/Url.h"
#include "platform/dataservice/read/src/BlobBuffer.h"

namespace tesk::dataservice::read {
namespace {

using Parameters = client::TeskClient::ParametersType;

// Both parts come from outside (the handle from server metadata or the
// cache): each stays one encoded segment, so neither can change the target.
std::string BlobPath(const std::string& layer_id, const std::string& data_handle) {
  return "/layers/" + utils::UrlEncodePathSegment(layer_id) + "/data/" + utils::UrlEncodePathSegment(data_handle);
}

Parameters BillingQuery(const std::optional<std::string>& billing_tag) {
  Parameters query;
  if (billing_tag) {
    query.emplace("billingTag", *billing_tag);
  }
  return query;
}

// The most a blob download may deliver: the announced size with room to
// spare, never above the network's default ceiling (metadata comes from
// outside too); the default when no size is announced.
std::uint64_t BlobCeiling(const std::optional<std::int64_t>& data_size) {
  constexpr std::uint64_t kDefault = http::NetworkSettings::kDefaultMaxResponseSize;
  constexpr std::uint64_t kSpare = 1024 * 1024;
  if (!data_size || *data_size < 0) {
    return kDefault;
  }
  const auto size = static_cast<std::uint64_t>(*data_size);
  return std::min(kDefault, size + size / 4 + kSpare);
}

}  // namespace

DataResponse BlobApi::GetBlob(const client::TeskClient& client, const std::string& layer_id,
                              const model::Partition& partition, const std::optional<std::string>& billing_tag,
                              const std::optional<std::string>& range, client::CancellationContext context) {
  Parameters headers{{"Accept", "application/json"}};
  if (range) {
    headers.emplace("Range", *range);
  }
  auto buffer = std::make_shared<BlobBuffer>(partition.GetDataSize(), kMaxReservedSize);
  auto response = client.CallApi(
      BlobPath(layer_id, partition.GetDataHandle()), "GET", BillingQuery(billing_tag), std::move(headers),
      [buffer](const std::uint8_t* data, std::uint64_t offset, std::uint64_t length) {
        buffer->Append(data, offset, length);
      },
      nullptr, "", std::move(context), BlobCeiling(partition.GetDataSize()));
  if (response.GetStatus() != 200) {
    // The body went to the buffer; a network failure keeps the network's
    // text, which names why (a connection this process could not make).
    std::string message = response.GetStatus() < 0 ? response.GetResponseAsString() : std::string();
    return DataResponse(client::ApiError(response.GetStatus(), std::move(message)), response.GetNetworkStatistics());
  }
  if (buffer->IsBroken()) {
    return DataResponse(client::ApiError(client::ErrorCode::kUnknown, "Blob body arrived out of order."),
                        response.GetNetworkStatistics());
  }
  return DataResponse(buffer->Take(), response.GetNetworkStatistics());
}

DataResponse BlobApi::GetBlob(const client::TeskClient& client, const std::string& layer_id,
                              const std::string& data_handle, const std::optional<std::string>& billing_tag,
                              client::CancellationContext context) {
  auto response = client.CallApi(BlobPath(layer_id, data_handle), "GET", BillingQuery(billing_tag),
                                 {{"Accept", "application/json"}}, Parameters(), nullptr, "", std::move(context));
  if (response.GetStatus() != 200) {
    return DataResponse(client::ApiError(response.GetStatus(), response.GetResponseAsString()),
                        response.GetNetworkStatistics());
  }
  const std::string body = response.GetResponseAsString();
  return DataResponse(std::make_shared<std::vector<std::uint8_t>>(body.begin(), body.end()),
                      response.GetNetworkStatistics());
}

}  // namespace tesk::dataservice::read
