#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/NetworkStatistics.h"
#include "platform/dataservice/read/model/Partitions.h"
#include "platform/dataservice/read/model/VersionInfos.h"
#include "platform/dataservice/read/model/VersionResponse.h"
#include "platform/dataservice/read/model/VersionsResponse.h"

namespace tesk::dataservice::read {

namespace model {
/// The bytes of one blob, shared and never changed once handed out.
using Data = std::shared_ptr<std::vector<std::uint8_t>>;
}  // namespace model

using CatalogVersionResponse = client::ApiResponse<model::VersionResponse, client::ApiError>;
using VersionInfosResponse = client::ApiResponse<model::VersionInfos, client::ApiError>;
using CompatibleVersionsResponse = client::ApiResponse<model::VersionsResponse, client::ApiError>;
using DataResponse = client::ApiResponse<model::Data, client::ApiError, client::NetworkStatistics>;
using PartitionResponse = client::ApiResponse<model::Partition, client::ApiError, client::NetworkStatistics>;
using PartitionsResponse = client::ApiResponse<model::Partitions, client::ApiError, client::NetworkStatistics>;

}  // namespace tesk::dataservice::read
