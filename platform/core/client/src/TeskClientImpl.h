#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/PendingUrlRequests.h"
#include "platform/core/client/TeskClient.h"

namespace tesk::client {

/// The state that copies of a TeskClient share, and the call itself.
class TeskClient::TeskClientImpl {
 public:
  TeskClientImpl(const TeskClientSettings& settings, std::string base_url);

  std::string GetBaseUrl() const;
  void SetBaseUrl(const std::string& base_url);

  /// One call with its retries; without a data callback the body is
  /// collected in the response. `max_response_size` is the ceiling of a
  /// streamed body (none: the network settings' default).
  HttpResponse CallApi(const std::string& path, const std::string& method, const ParametersType& query_params,
                       const ParametersType& header_params, const DataCallback& data_callback,
                       RequestBodyType post_body, const std::string& content_type, CancellationContext context,
                       std::optional<std::uint64_t> max_response_size) const;

  /// Adds the API key to the URL or the bearer token to the headers; the
  /// error that ends the call, if any.
  std::optional<ApiError> ApplyAuthentication(bool query_was_empty, http::NetworkRequest& request,
                                              CancellationContext& context) const;

 private:
  mutable std::shared_mutex base_url_mutex_;
  std::string base_url_;
  /// Added to every request; nothing sets any yet.
  std::multimap<std::string, std::string> default_headers_;
  TeskClientSettings settings_;
  std::shared_ptr<PendingUrlRequests> pending_requests_;
};

}  // namespace tesk::client
