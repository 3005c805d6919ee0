#include "platform/core/http/NetworkFactory.h"

#include "platform/core/http/DefaultNetwork.h"
#include "platform/core/http/NetworkCurl.h"

namespace tesk::http {

std::shared_ptr<Network> CreateDefaultNetwork(const NetworkCreationSettings& settings) {
  auto network = std::make_shared<NetworkCurl>(static_cast<std::size_t>(settings.max_requests_count));
  return std::make_shared<DefaultNetwork>(std::move(network));
}

}  // namespace tesk::http
