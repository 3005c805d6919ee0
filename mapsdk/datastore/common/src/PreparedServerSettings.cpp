/*
 * Copies the caller's settings and gives the copy its own two-thread scheduler and a network that
 * counts traffic.
 */
#include "mapsdk/datastore/common/PreparedServerSettings.h"

#include "mapsdk/datastore/common/NetworkAdapter.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"

namespace tesk::quellan::datastore {
namespace {

constexpr std::size_t kServerThreads = 2;

}  // namespace

PreparedServerSettings PrepareSettings(const DataStoreServerSettings& settings) {
  PreparedServerSettings prepared;
  static_cast<DataStoreServerSettings&>(prepared) = settings;
  prepared.server_task_scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(kServerThreads);
  // A null network stays null: wrapped, it would look present and fail on the first send.
  if (prepared.network) {
    prepared.network = std::make_shared<NetworkAdapter>(prepared.network);
  }
  return prepared;
}

}  // namespace tesk::quellan::datastore
