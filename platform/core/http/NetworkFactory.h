#pragma once

#include <memory>

#include "platform/core/http/Network.h"
#include "platform/core/http/NetworkCreationSettings.h"

namespace tesk::http {

/// A DefaultNetwork over a new NetworkCurl with `max_requests_count` slots.
std::shared_ptr<Network> CreateDefaultNetwork(const NetworkCreationSettings& settings);

}  // namespace tesk::http
