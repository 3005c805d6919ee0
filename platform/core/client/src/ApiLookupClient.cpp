/*
 * Forwards each lookup to one ApiLookupClientImpl created in the constructor. Because it is held
 * by shared pointer, copies of a client work on the same cache of clients.
 */
#include "platform/core/client/ApiLookupClient.h"

#include <utility>

#include "platform/core/client/src/ApiLookupClientImpl.h"

namespace tesk::client {

ApiLookupClient::ApiLookupClient(const VKN& resource, const TeskClientSettings& settings)
    : impl_(std::make_shared<ApiLookupClientImpl>(resource, settings)) {}

ApiLookupClient::LookupApiResponse ApiLookupClient::LookupApi(const std::string& service, const std::string& version,
                                                              FetchOptions options, CancellationContext context) {
  return impl_->LookupApi(service, version, options, std::move(context));
}

}  // namespace tesk::client
