#pragma once

#include <string>

namespace tesk::offlinecrash {

/// What the driver program does in one run: which folders it opens, which
/// service it talks to, and which offline work it runs there.
struct OfflineDriverSettings {
  enum class Work {
    /// Lists the map regions, then prefetches all of them for both layer
    /// groups of the sample at the installed version (179 when none).
    kPrefetch,
    /// Updates the installed regions from 179 to the latest version.
    kUpdate,
  };

  std::string mutable_path;
  std::string protected_path;
  /// "<origin>/lookup/v1" and "<origin>/direct/v1" of the local platform
  /// service.
  std::string lookup_url;
  std::string catalogs_url;
  /// A credentials file as AccessKeyCredentials::ReadFromFile reads it, and
  /// the token endpoint to use with it.
  std::string credentials_path;
  std::string token_url;
  Work work = Work::kPrefetch;
  /// For kUpdate: switch to the new version after the first region
  /// (otherwise only once every region is done).
  bool commit_on_first_region = false;
};

/// The work that the crash suite kills: a data-store server over two cache
/// folders, driven through its public offline operations only, as an
/// application would. Every log line of the process goes to standard output
/// (the driver points standard error there), one write per line, so whoever
/// reads the pipe can count lines and stop the process at any of them.
///
/// Run blocks until the work is answered and gives the process's exit code:
/// 0 when it succeeded, 1 when an operation answered an error, 2 when one
/// did not answer in time. One call per process.
class OfflineDriver {
 public:
  explicit OfflineDriver(OfflineDriverSettings settings);

  int Run();

 private:
  OfflineDriverSettings settings_;
};

}  // namespace tesk::offlinecrash
