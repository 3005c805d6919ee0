#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <vector>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/FetchOptions.h"

namespace tesk::quellan::datastore {

/// The question of GetCatalogsConfiguration: client catalog handles (none
/// means every catalog of the client) and the cache policy. A plain value.
struct CatalogsConfigurationRequest {
  std::vector<std::size_t> catalog_handles;
  client::FetchOptions fetch_option = client::OnlineIfNotFound;
};

/// One catalog's answer; its payload is the client handle it belongs to.
using CatalogConfigurationResponse =
    client::ApiResponse<std::shared_ptr<const ::quellan::decoder::CatalogConfiguration>, Error, std::size_t>;
/// The answers in the order the catalogs gave them.
using CatalogsConfigurationResult = std::vector<CatalogConfigurationResponse>;

/// "[", the handles joined by ", ", "]", then ", " and the fetch option.
std::ostream& operator<<(std::ostream& stream, const CatalogsConfigurationRequest& request);
void PrintLogArgument(std::ostream& stream, const CatalogsConfigurationRequest& request);

}  // namespace tesk::quellan::datastore
