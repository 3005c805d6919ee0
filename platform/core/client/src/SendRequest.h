#pragma once

#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/HttpResponse.h"
#include "platform/core/client/RetrySettings.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/http/Network.h"
#include "platform/core/http/NetworkRequest.h"

namespace tesk::client {

/// One attempt: sends the request through the settings' network under the
/// context and waits at most the retry settings' time-out for its answer. A
/// time-out cancels the context. Without a data callback the body is
/// collected in the response.
HttpResponse SendRequest(const http::NetworkRequest& request, const http::Network::DataCallback& data_callback,
                         const TeskClientSettings& settings, const RetrySettings& retry_settings,
                         CancellationContext& context);

}  // namespace tesk::client
