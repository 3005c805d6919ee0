#include "platform/core/client/TeskClientSettingsFactory.h"

#include <exception>

#include "platform/core/http/NetworkFactory.h"
#include "platform/core/thread/TaskFailure.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"

namespace tesk::client {

std::shared_ptr<http::Network> TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(
    std::size_t max_requests_count) {
  http::NetworkCreationSettings settings;
  settings.max_requests_count = max_requests_count;
  try {
    return http::CreateDefaultNetwork(settings);
  } catch (const std::exception&) {
    // No session, no worker thread or no memory: the caller gets no network
    // and every call through the settings then fails as offline.
    thread::LogCaughtException("TeskClientSettingsFactory", "The network",
                               "could not be made, so every request through it fails as offline");
    return nullptr;
  }
}

std::unique_ptr<thread::TaskScheduler> TeskClientSettingsFactory::CreateDefaultTaskScheduler(
    std::size_t thread_count) {
  return std::make_unique<thread::ThreadPoolTaskScheduler>(thread_count);
}

}  // namespace tesk::client
