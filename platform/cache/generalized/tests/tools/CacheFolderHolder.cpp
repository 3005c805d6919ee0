// A process that holds cache folders, for the tests of what another opener
// of those folders may do. It waits at a gate (SIGUSR1) while it holds them,
// then takes its next step and says whether it went well.
//
//   cache_folder_holder cache <mutable folder> [<protected folder>]
//     opens a cache over the folders, writes "holder-before", prints
//     "holding <pid>", waits; then writes "holder-after", reads both back and
//     every key named in the environment's HOLDER_KEYS (comma-separated,
//     each holding its own name), closes and reopens the protected storage,
//     reads them again and prints "done". Exit 0, or 1 with what failed.
//   cache_folder_holder lock <folder>
//     holds only the database lock of the folder (a database that is being
//     made: no CURRENT yet), prints "holding <pid>" and waits; exit 0.

#include <signal.h>
#include <unistd.h>

#include <leveldb/env.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cache/generalized/GeneralizedCache.h"

namespace {

using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::GeneralizedCache;

tesk::cache::SharedBytes Bytes(const std::string& text) {
  return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
}

std::string Text(const tesk::cache::SharedBytes& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

/// Prints "holding <pid>" and waits for SIGUSR1, blocked since the start.
void HoldUntilReleased(const sigset_t& release) {
  std::cout << "holding " << ::getpid() << std::endl;
  int signal_number = 0;
  sigwait(&release, &signal_number);
}

std::vector<std::string> NamedKeys() {
  std::vector<std::string> keys;
  const char* names = std::getenv("HOLDER_KEYS");
  std::stringstream list(names != nullptr ? names : "");
  for (std::string key; std::getline(list, key, ',');) {
    if (!key.empty()) {
      keys.push_back(key);
    }
  }
  return keys;
}

int HoldCache(const std::string& mutable_folder, const std::string& protected_folder, const sigset_t& release) {
  tesk::cache::GeneralizedCacheSettings settings;
  // Small reserve files: quick to write and to compare.
  settings.max_file_size = 64 * 1024;
  settings.disk_path_mutable = mutable_folder;
  if (!protected_folder.empty()) {
    settings.disk_path_protected = protected_folder;
  }
  GeneralizedCache cache(settings);
  if (cache.Open() != Error::kNone || !cache.Put("holder-before", Bytes("before"), GeneralizedCache::kDefaultExpiry)) {
    std::cout << "failed: open and first write" << std::endl;
    return 1;
  }
  HoldUntilReleased(release);

  std::string failures;
  const auto expect = [&](const std::string& key, const std::string& value) {
    const std::string found = Text(cache.Get(key));
    if (found != value) {
      failures += " " + key + "=" + found;
    }
  };
  if (!cache.Put("holder-after", Bytes("after"), GeneralizedCache::kDefaultExpiry)) {
    failures += " write-after";
  }
  const auto expect_all = [&] {
    expect("holder-before", "before");
    expect("holder-after", "after");
    for (const std::string& key : NamedKeys()) {
      expect(key, key);
    }
  };
  expect_all();
  // What a server does before and after it works on its protected cache.
  if (!protected_folder.empty() && (!cache.DetachProtected() || !cache.AttachProtected())) {
    failures += " reopen-protected";
  }
  expect_all();
  cache.Close();
  if (!failures.empty()) {
    std::cout << "failed:" << failures << std::endl;
    return 1;
  }
  std::cout << "done" << std::endl;
  return 0;
}

int HoldLock(const std::string& folder, const sigset_t& release) {
  std::filesystem::create_directories(folder);
  leveldb::FileLock* lock = nullptr;
  if (!leveldb::Env::Default()->LockFile(folder + "/LOCK", &lock).ok()) {
    std::cout << "failed: lock" << std::endl;
    return 1;
  }
  HoldUntilReleased(release);
  leveldb::Env::Default()->UnlockFile(lock);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so that only sigwait takes it.
  sigset_t release;
  sigemptyset(&release);
  sigaddset(&release, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &release, nullptr);

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() >= 2 && arguments.size() <= 3 && arguments[0] == "cache") {
    return HoldCache(arguments[1], arguments.size() == 3 ? arguments[2] : std::string(), release);
  }
  if (arguments.size() == 2 && arguments[0] == "lock") {
    return HoldLock(arguments[1], release);
  }
  std::cerr << "usage: cache_folder_holder cache <mutable> [<protected>] | lock <folder>" << std::endl;
  return 2;
}
