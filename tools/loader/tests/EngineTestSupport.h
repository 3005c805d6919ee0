#pragma once

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/ScriptedDataStoreServer.h"

// Test doubles of the map engine's tests: the environment, the process's
// thread count, and a scripted server that also adds catalogs.
namespace sorv::maps::ulvo::test {

/// Sets (or, with nullopt, removes) an environment variable for the
/// object's lifetime.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
      saved_ = old;
    }
    Apply(value);
  }
  ~ScopedEnvironmentVariable() { Apply(saved_); }

  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  void Apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> saved_;
};

/// Whether the thread `tid` of this process still runs. A thread that has
/// ended (joined, or about to be) may stay listed for a moment after its
/// join returned: the kernel wakes the joiner while the thread is still on
/// its way out, before it lets go of the memory map. Such a thread is marked
/// exiting (PF_EXITING in its flags) from the start of its exit; later it
/// has no memory map left (a virtual size of 0), is a zombie, or its entry
/// is gone.
inline bool IsThreadRunning(const char* tid) {
  std::ifstream in(std::string("/proc/self/task/") + tid + "/stat");
  std::string line;
  if (!std::getline(in, line)) {
    return false;
  }
  // The fields after the command name, which may hold spaces or brackets:
  // the state first, the flags sixth and the virtual size twentieth after it.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) {
    return false;
  }
  std::istringstream fields(line.substr(name_end + 1));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) {
    values.push_back(value);
  }
  constexpr std::size_t kFlags = 6;
  constexpr std::size_t kVirtualSize = 20;
  constexpr unsigned long kExiting = 0x4;
  if (values.size() <= kVirtualSize || values[0] == "Z" || values[0] == "X" || values[0] == "x") {
    return false;
  }
  if ((std::strtoul(values[kFlags].c_str(), nullptr, 10) & kExiting) != 0) {
    return false;
  }
  return values[kVirtualSize] != "0";
}

/// The number of threads of this process that still run.
inline int ProcessThreadCount() {
  // A sanitizer's runtime (ThreadSanitizer's) starts a thread of its own
  // once the process makes its first one: a thread made and ended before the
  // first count puts that one in every count, not in the second only.
  static const bool kRuntimeThreadsStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  static_cast<void>(kRuntimeThreadsStarted);
  int count = 0;
  if (DIR* directory = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(directory)) {
      if (entry->d_name[0] != '.' && IsThreadRunning(entry->d_name)) {
        ++count;
      }
    }
    ::closedir(directory);
  }
  return count;
}

/// A scripted server whose synchronous AddCatalog records the settings and
/// makes the catalog known at version settings.version (or 1), with handle
/// 0, 1, … in order; or refuses with a scripted error.
class CatalogAddingServer : public tesk::test::ScriptedDataStoreServer {
 public:
  void RefuseAddCatalog(Error error) {
    std::lock_guard<std::mutex> lock(added_mutex_);
    refusal_ = error;
  }

  std::vector<std::pair<std::string, tesk::quellan::datastore::AddCatalogSettings>> Added() const {
    std::lock_guard<std::mutex> lock(added_mutex_);
    return added_;
  }

  tesk::client::ApiResponse<CatalogHandle, Error> AddCatalog(
      const std::string& vkn, tesk::quellan::datastore::AddCatalogSettings settings) override {
    std::lock_guard<std::mutex> lock(added_mutex_);
    const std::int64_t version = settings.version.value_or(1);
    added_.emplace_back(vkn, std::move(settings));
    if (refusal_) {
      return *refusal_;
    }
    const CatalogHandle handle = added_.size() - 1;
    AddKnownCatalog(vkn, version, handle);
    return handle;
  }
  using tesk::test::ScriptedDataStoreServer::AddCatalog;

 private:
  mutable std::mutex added_mutex_;
  std::optional<Error> refusal_;
  std::vector<std::pair<std::string, tesk::quellan::datastore::AddCatalogSettings>> added_;
};

}  // namespace sorv::maps::ulvo::test
