#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include "mapsdk/catalog/tests/CatalogManagerFixture.h"
#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "mapsdk/datastore/server/DataStoreServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackAccountService.h"
#include "tests/support/WatchedChild.h"

namespace tesk::quellan::datastore::catalog_manager_test {

/// Servers over the catalog manager fixture's cache folders and loopback
/// data service, with the account service on the same loopback server and
/// every log line captured.
class DataStoreServerFixture : public CatalogManagerFixture {
 protected:
  DataStoreServerFixture() { service_.SetLatestVersion(180); }

  std::unique_ptr<DataStoreServer> MakeServer(const DataStoreServerSettings& settings) {
    return std::make_unique<DataStoreServer>(settings);
  }

  /// A server whose Initialize answered kNone.
  std::unique_ptr<DataStoreServer> MakeInitializedServer() {
    auto server = MakeServer(settings_);
    EXPECT_EQ(server->Initialize(), Error::kNone);
    return server;
  }

  static AddCatalogSettings Loader(std::optional<std::int64_t> version, bool prewarm = true) {
    AddCatalogSettings settings;
    settings.version = version;
    settings.default_cache_expiration = 2592000;
    settings.prewarm_catalog = prewarm;
    return settings;
  }

  /// Index of the first captured line that contains `text` (after `from`),
  /// or -1.
  int LineIndex(const std::string& text, int from = 0) const {
    const std::vector<std::string> lines = logs_.Lines();
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
      if (lines[i].find(text) != std::string::npos) {
        return i;
      }
    }
    return -1;
  }

  bool HasLineMatching(const std::string& pattern) const {
    const std::regex expression(pattern);
    for (const std::string& line : logs_.Lines()) {
      if (std::regex_search(line, expression)) {
        return true;
      }
    }
    return false;
  }

  std::size_t BlobRequests(const std::string& handle) const {
    std::size_t count = 0;
    for (const auto& request : service_.Requests("blob")) {
      count += request.path.find("/data/" + handle) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  /// Polls `done` for up to 10 s.
  static bool WaitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  /// `settings_` over cache folders of their own below `name`.
  DataStoreServerSettings InFolders(const std::string& name) const {
    DataStoreServerSettings settings = settings_;
    settings.cache_settings.disk_path_mutable = temp_.Join(name + "/mutable");
    settings.cache_settings.disk_path_protected = temp_.Join(name + "/protected");
    return settings;
  }

  /// Runs the exit child `tool` in `mode` with "exit" over folders of its
  /// own: it must end with its code, 7, within 10 s, and a server over the
  /// same folders must then initialise at its first attempt. The folders go
  /// once checked (their caches keep space reserves).
  void ExpectAnExitWithItsCode(const std::string& tool, const std::string& mode) {
    const DataStoreServerSettings settings = InFolders("exit-" + mode);
    test::ChildProgram child;
    child.arguments = {tool, mode, service_.Settings(network_).lookup_endpoint_provider(""),
                       *settings.cache_settings.disk_path_mutable, *settings.cache_settings.disk_path_protected,
                       "exit"};
    std::string report;
    const test::WatchedOutcome outcome = test::RunChildWithin(child, std::chrono::seconds(10), report);
    EXPECT_FALSE(outcome.killed) << "still running after 10 s\n" << report;
    EXPECT_EQ(outcome.exit_code, 7) << report;
    auto next = std::make_unique<DataStoreServer>(settings);
    EXPECT_EQ(next->Initialize(), Error::kNone);
    next.reset();
    ShutdownHandOver::WaitForHandedOver();
    std::filesystem::remove_all(temp_.Join("exit-" + mode));
  }

  test::LogCapture logs_;
  test::LoopbackAccountService accounts_{service_.Server()};
};

}  // namespace tesk::quellan::datastore::catalog_manager_test
