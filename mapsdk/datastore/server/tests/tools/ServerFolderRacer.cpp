// A data-store server in a process of its own, for the race of two servers
// for one cache folder. It waits at a gate (SIGUSR1), then opens its server
// over the folders and, when it got them, works on its protected cache:
//
//   server_folder_racer <mutable folder> <protected folder> [rounds]
//     prints "ready <pid>", waits; then "initialize <error>" and, when the
//     server initialized, clears its protected cache ("work <error>").
//     Exit 0: initialized and worked; 3: the folder was in use (kCacheIO);
//     1: anything else.
//
//   With a number of rounds, round r races over "<mutable folder>/<r>" and
//   "<protected folder>/<r>" with a server of its own, gone before the next
//   round starts; each round ends with "round <r> <code>" (the codes above)
//   and the process exits 0 once all are done.

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

#include "mapsdk/datastore/server/DataStoreServer.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"

namespace {

using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::ErrorToString;

int Race(const std::string& mutable_folder, const std::string& protected_folder, const sigset_t& gate) {
  tesk::quellan::datastore::DataStoreServerSettings settings;
  settings.network = tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(1);
  settings.task_scheduler = std::make_shared<tesk::thread::ThreadPoolTaskScheduler>(1);
  settings.cache_settings.disk_path_mutable = mutable_folder;
  settings.cache_settings.disk_path_protected = protected_folder;
  // Small reserve files: quick to write.
  settings.cache_settings.max_file_size = 64 * 1024;
  auto server = std::make_unique<tesk::quellan::datastore::DataStoreServer>(settings);

  std::cout << "ready " << ::getpid() << std::endl;
  int signal_number = 0;
  sigwait(&gate, &signal_number);

  const Error initialized = server->Initialize();
  std::cout << "initialize " << ErrorToString(initialized) << std::endl;
  if (initialized == Error::kCacheIO) {
    return 3;
  }
  if (initialized != Error::kNone) {
    return 1;
  }
  // The protected cache is closed and opened again for the clear, the step
  // a second opener of the folder could break.
  const Error cleared = server->GetCacheUpdateManager()->ClearCache();
  std::cout << "work " << ErrorToString(cleared) << std::endl;
  return cleared == Error::kNone ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so that only sigwait takes it.
  sigset_t gate;
  sigemptyset(&gate);
  sigaddset(&gate, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &gate, nullptr);
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: server_folder_racer <mutable folder> <protected folder> [rounds]" << std::endl;
    return 2;
  }
  if (argc == 3) {
    return Race(argv[1], argv[2], gate);
  }
  const int rounds = std::stoi(argv[3]);
  for (int round = 0; round < rounds; ++round) {
    const std::string suffix = "/" + std::to_string(round);
    const int code = Race(argv[1] + suffix, argv[2] + suffix, gate);
    std::cout << "round " << round << " " << code << std::endl;
  }
  return 0;
}
