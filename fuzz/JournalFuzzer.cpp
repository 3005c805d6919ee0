// The installed-regions journal and its backup come back from the protected
// cache, which a crash or another program may have damaged. Reading them must
// stay within the bytes whatever they hold, the two readers must agree on the
// journal part, and whatever reads must survive a store and a read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mapsdk/offline/common/JournalText.h"

namespace {

namespace ds = tesk::quellan::datastore;

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
  return 0;
}
