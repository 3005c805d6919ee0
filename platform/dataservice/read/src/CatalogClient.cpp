/*
 * Forwards each call of the public catalog client to a CatalogClientImpl that it alone owns, and
 * does no work of its own. Requests and callbacks are moved through, so results and cancellation
 * tokens come straight from the implementation.
 */
#include "platform/dataservice/read/CatalogClient.h"

#include <utility>

#include "platform/dataservice/read/CatalogClientImpl.h"

namespace tesk::dataservice::read {

CatalogClient::CatalogClient(client::VKN catalog, client::TeskClientSettings settings)
    : impl_(std::make_unique<CatalogClientImpl>(std::move(catalog), std::move(settings))) {}

// Defaulted here, where CatalogClientImpl is a complete type, as unique_ptr needs that to delete
// it. A moved-from client holds no implementation, so it may only be destroyed or assigned to.
CatalogClient::~CatalogClient() = default;
CatalogClient::CatalogClient(CatalogClient&&) noexcept = default;
CatalogClient& CatalogClient::operator=(CatalogClient&&) noexcept = default;

FutureWithToken<CatalogVersionResponse> CatalogClient::GetLatestVersion(CatalogVersionRequest request) {
  return impl_->GetLatestVersion(std::move(request));
}

client::CancellationToken CatalogClient::GetLatestVersion(CatalogVersionRequest request,
                                                          Callback<CatalogVersionResponse> callback) {
  return impl_->GetLatestVersion(std::move(request), std::move(callback));
}

client::CancellationToken CatalogClient::ListVersions(VersionsRequest request, Callback<VersionInfosResponse> callback) {
  return impl_->ListVersions(std::move(request), std::move(callback));
}

client::CancellationToken CatalogClient::GetCompatibleVersions(CompatibleVersionsRequest request,
                                                               Callback<CompatibleVersionsResponse> callback) {
  return impl_->GetCompatibleVersions(std::move(request), std::move(callback));
}

}  // namespace tesk::dataservice::read
