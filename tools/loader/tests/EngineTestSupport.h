#pragma once

#include <dirent.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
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

/// The number of threads of this process.
inline int ProcessThreadCount() {
  int count = 0;
  if (DIR* directory = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(directory)) {
      if (entry->d_name[0] != '.') {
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
