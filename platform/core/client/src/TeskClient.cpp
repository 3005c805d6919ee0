/*
 * Passes calls on to a shared TeskClientImpl, which holds the base URL and the settings and does
 * the retries. Copies of a client share that object, so a base URL set through one copy shows in
 * the others. Both CallApi forms end in the same implementation call and differ in where the body
 * goes.
 */
#include "platform/core/client/TeskClient.h"

#include <utility>

#include "platform/core/client/src/TeskClientImpl.h"

namespace tesk::client {

TeskClient::TeskClient() : TeskClient(TeskClientSettings()) {}

TeskClient::TeskClient(const TeskClientSettings& settings, std::string base_url)
    : impl_(std::make_shared<TeskClientImpl>(settings, std::move(base_url))) {}

TeskClient::~TeskClient() = default;

std::string TeskClient::GetBaseUrl() const { return impl_->GetBaseUrl(); }

void TeskClient::SetBaseUrl(const std::string& base_url) { impl_->SetBaseUrl(base_url); }

// The empty data callback makes the implementation buffer the body, under the settings' ceiling
// for buffered answers.
HttpResponse TeskClient::CallApi(std::string path, std::string method, ParametersType query_params,
                                 ParametersType header_params, ParametersType /*form_params*/,
                                 RequestBodyType post_body, std::string content_type,
                                 CancellationContext context) const {
  return impl_->CallApi(path, method, query_params, header_params, DataCallback(), std::move(post_body), content_type,
                        std::move(context), std::nullopt);
}

// `max_response_size` counts only with a data callback; without one the ceiling for buffered
// answers applies.
HttpResponse TeskClient::CallApi(std::string path, std::string method, ParametersType query_params,
                                 ParametersType header_params, DataCallback data_callback,
                                 RequestBodyType post_body, std::string content_type,
                                 CancellationContext context, std::optional<std::uint64_t> max_response_size) const {
  return impl_->CallApi(path, method, query_params, header_params, data_callback, std::move(post_body),
                        content_type, std::move(context), max_response_size);
}

}  // namespace tesk::client
