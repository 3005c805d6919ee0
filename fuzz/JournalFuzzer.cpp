// The installed-regions journal and its backup come back from the protected
// cache, which a crash or another program may have damaged. Reading them must
// stay within the bytes whatever they hold, the two readers must agree on the
// journal part, and whatever reads must survive a store and a read unchanged.
// The journal algorithms then walk what was read: parent cycles, repeated and
// odd ids must neither hang nor crash them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/QuietProtobufTarget.h"
#include "mapsdk/offline/common/JournalAlgorithmsBase.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/common/JournalText.h"

namespace {

namespace ds = tesk::quellan::datastore;
using tesk::fuzz::Check;

/// Runs the hierarchy, status and removal algorithms for a few catalog
/// names and region ids that the journal itself names.
void WalkJournal(const ds::journal::CommonJournal& journal) {
  std::vector<std::string> names{""};
  for (std::size_t i = 0; i < journal.catalogs.size() && i < 3; ++i) {
    names.push_back(journal.catalogs[i].vkn);
  }
  std::vector<std::uint64_t> ids{0};
  for (std::size_t i = 0; i < journal.regions.size() && i < 4; ++i) {
    ids.push_back(journal.regions[i].id);
    if (!journal.regions[i].catalogs.empty()) {
      names.push_back(journal.regions[i].catalogs.front().vkn);
    }
  }
  for (const auto& name : names) {
    const ds::JournalAlgorithmsQuery query(journal, name);
    const auto hierarchy = query.GetCatalogRegionHierarchy(ids);
    Check(std::is_sorted(hierarchy.begin(), hierarchy.end()) &&
          std::adjacent_find(hierarchy.begin(), hierarchy.end()) == hierarchy.end());
    for (const std::uint64_t id : hierarchy) {
      const ds::journal::RegionEntry* region = journal.FindRegion(id);
      Check(region != nullptr && region->FindEntry(name) != nullptr);
    }
    Check(query.GetRegionStatuses({{"x", ds::CatalogLinkInternalType::kIndirect}}, false).size() <=
          journal.regions.size());

    ds::journal::CommonJournal changed = journal;
    ds::JournalAlgorithmsBase(changed, name).RemoveMapRegion(ids.back(), {ids.front()});
    Check(changed.regions.size() <= journal.regions.size() && changed.catalogs.size() <= journal.catalogs.size());
    const auto again = ds::ParseJournal(ds::SerializeJournal(changed));
    Check(again.IsSuccessful() && again.GetResult() == changed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tesk::fuzz::Quiet();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto journal = ds::ParseJournal(bytes);
  const auto backup = ds::ParseJournalBackup(bytes);
  Check(journal.IsSuccessful() == backup.IsSuccessful());
  if (!journal.IsSuccessful()) {
    Check(journal.GetError() == ds::Error::kInvalidData && backup.GetError() == ds::Error::kInvalidData);
    return 0;
  }
  Check(journal.GetResult() == backup.GetResult().journal);

  const auto journal_again = ds::ParseJournal(ds::SerializeJournal(journal.GetResult()));
  Check(journal_again.IsSuccessful() && journal_again.GetResult() == journal.GetResult());
  const auto backup_again = ds::ParseJournalBackup(ds::SerializeJournalBackup(backup.GetResult()));
  Check(backup_again.IsSuccessful() && backup_again.GetResult() == backup.GetResult());

  WalkJournal(journal.GetResult());
  return 0;
}
