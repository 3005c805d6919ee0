#pragma once

#include <memory>

#include "mapsdk/datastore/common/DataStoreServerSettings.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::quellan::datastore {

/// The copy of the caller's settings that a server and the managers it
/// builds work with: every member of the caller's record (shared members
/// shared, not duplicated), the network wrapped in a counting NetworkAdapter,
/// and the server's own scheduler beside the caller's.
struct PreparedServerSettings : DataStoreServerSettings {
  /// The server's own 2-thread pool, on which every server task runs; apart
  /// from the caller's task_scheduler.
  std::shared_ptr<thread::TaskScheduler> server_task_scheduler;
};

/// Copies `settings`, adds a new 2-thread pool as the server's scheduler and,
/// when a network is set, puts a NetworkAdapter over it; a missing network
/// stays missing. The caller's scheduler stays as it is.
PreparedServerSettings PrepareSettings(const DataStoreServerSettings& settings);

}  // namespace tesk::quellan::datastore
