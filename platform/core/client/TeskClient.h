#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/HttpResponse.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/http/Network.h"
#include "platform/core/http/NetworkRequest.h"

namespace tesk::client {

/// The HTTP client through which every platform call travels, bound to one
/// base URL and a copy of the client settings. Calls are synchronous: each
/// builds its request (query, headers, User-Agent, content type,
/// authorization), sends it through the settings' network with a time-out
/// per attempt and retries by the retry settings within a time budget. Every
/// failure is reported in the returned response, never thrown.
///
/// Copies share one state: the base URL and the registry of requests.
class TeskClient {
 public:
  using ParametersType = std::multimap<std::string, std::string>;
  using RequestBodyType = http::NetworkRequest::RequestBodyType;
  /// Receives the body as it arrives: bytes, offset in the body, length.
  using DataCallback = http::Network::DataCallback;

  /// Default settings and an empty base URL: without a network every call
  /// fails as offline.
  TeskClient();
  explicit TeskClient(const TeskClientSettings& settings, std::string base_url = std::string());
  virtual ~TeskClient();

  TeskClient(const TeskClient&) = default;
  TeskClient& operator=(const TeskClient&) = default;
  TeskClient(TeskClient&&) noexcept = default;
  TeskClient& operator=(TeskClient&&) noexcept = default;

  std::string GetBaseUrl() const;
  void SetBaseUrl(const std::string& base_url);

  /// Calls `path` below the base URL. The form parameters are accepted and
  /// not sent. The answer's body is collected in the response, up to the
  /// settings' max_buffered_response_size; past it the call ends with
  /// status -10. A header that holds CR, LF or NUL is never sent: the call
  /// ends at once.
  HttpResponse CallApi(std::string path, std::string method, ParametersType query_params,
                       ParametersType header_params, ParametersType form_params, RequestBodyType post_body,
                       std::string content_type, CancellationContext context) const;

  /// As above, but the body goes to `data_callback` while the call runs,
  /// never after it returns; the response's body stays empty. A retried
  /// transfer starts again at offset 0. The body may be at most
  /// `max_response_size` bytes after decoding (by default the network
  /// settings' ceiling); past it the call ends with status -10.
  HttpResponse CallApi(std::string path, std::string method, ParametersType query_params,
                       ParametersType header_params, DataCallback data_callback, RequestBodyType post_body,
                       std::string content_type, CancellationContext context,
                       std::optional<std::uint64_t> max_response_size = std::nullopt) const;

  class TeskClientImpl;

 private:
  std::shared_ptr<TeskClientImpl> impl_;
};

}  // namespace tesk::client
