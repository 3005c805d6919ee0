#include "platform/core/client/TeskClientSettingsFactory.h"

#include "platform/core/thread/ThreadPoolTaskScheduler.h"

namespace tesk::client {

std::unique_ptr<thread::TaskScheduler> TeskClientSettingsFactory::CreateDefaultTaskScheduler(
    std::size_t thread_count) {
  return std::make_unique<thread::ThreadPoolTaskScheduler>(thread_count);
}

}  // namespace tesk::client
