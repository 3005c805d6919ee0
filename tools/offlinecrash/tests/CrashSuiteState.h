#pragma once

// What the crash suites' frame shares between its sources: the state of the
// running suite, what a reopened store held, and the helpers that judge it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/offline/common/JournalRecords.h"
#include "tests/support/TempDirectory.h"
#include "tools/localplatform/LocalPlatformService.h"
#include "tools/offlinecrash/tests/OfflineCrashFixture.h"
#include "tools/samplecatalog/SampleCatalog.h"
#include "tools/samplecatalog/SampleServerSession.h"

namespace tesk::offlinecrash::crash_test {

struct OfflineCrashFixture::Suite {
  Work work = Work::kPrefetch;
  test::TempDirectory temp;
  SampleServerSession::Endpoints endpoints;
  std::unique_ptr<localplatform::LocalPlatformService> service;
  std::filesystem::path prepared;
  std::size_t full_lines = 0;
  std::uint64_t seed = 0;
  std::vector<std::string> bundle_keys;
  bool ready = false;
};

struct OfflineCrashFixture::Reopened {
  std::unique_ptr<SampleServerSession> session;
  std::optional<quellan::datastore::CatalogHandle> handle;
  std::int64_t version = 0;
  std::optional<quellan::datastore::journal::JournalBackup> backup;
  std::optional<quellan::datastore::journal::CommonJournal> journal;
};

namespace suite_state {

inline constexpr const char* kVkn = samplecatalog::SampleCatalog::kCatalogVkn;
inline constexpr std::int64_t kBaseVersion = samplecatalog::SampleCatalog::kSourceVersion;
inline constexpr std::int64_t kTargetVersion = samplecatalog::SampleCatalog::kTargetVersion;

/// The running suite; set up by SetUpSuite, gone after the suite.
std::unique_ptr<OfflineCrashFixture::Suite>& TheSuite();

/// The regions of the sample catalog that `journal` holds installed.
std::size_t CountInstalled(const quellan::datastore::journal::CommonJournal& journal);

/// The journal's entry of the sample catalog, or null.
const quellan::datastore::journal::CatalogEntry* FindCatalogEntry(
    const quellan::datastore::journal::CommonJournal& journal);

/// Every layer of `group` for one tile (a quad key), from the caches only.
SampleServerSession::LayerAnswers LoadCached(SampleServerSession& session, quellan::datastore::CatalogHandle handle,
                                             std::uint64_t tile, const std::string& group);

/// Whether each layer of one tile's group is what the builder wrote for
/// `version` (or, unless `must_be_present`, missing): "" when it is, else
/// what is wrong.
std::string JudgeGroup(const SampleServerSession::LayerAnswers& answers, std::int64_t version, const std::string& group,
                       std::uint64_t tile, bool must_be_present);

}  // namespace suite_state
}  // namespace tesk::offlinecrash::crash_test
