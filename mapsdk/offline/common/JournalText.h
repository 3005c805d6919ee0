#pragma once

#include <string>
#include <string_view>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/common/JournalRecords.h"
#include "platform/core/client/ApiResponse.h"

/// The stored text of the installed-regions journal and of its backup: one
/// compact JSON object in UTF-8, no byte-order mark, no terminator. The text
/// comes back from the protected cache, so parsing treats it as outside input:
/// a leading UTF-8 byte-order mark is skipped, the parser is the iterative one
/// (no recursion however deep the nesting), and a text that is not exactly one
/// JSON object, with nothing but whitespace after it, answers kInvalidData with
/// an empty journal. Nothing is logged. Stateless; any thread.
namespace tesk::quellan::datastore {

using JournalResponse = client::ApiResponse<journal::CommonJournal, Error>;
using JournalBackupResponse = client::ApiResponse<journal::JournalBackup, Error>;

/// kNone with the journal, or kInvalidData with an empty one.
JournalResponse ParseJournal(std::string_view bytes);

/// kNone with the backup, or kInvalidData with an empty one.
JournalBackupResponse ParseJournalBackup(std::string_view bytes);

/// The compact JSON text of the journal.
std::string SerializeJournal(const journal::CommonJournal& journal);

/// The compact JSON text of the backup.
std::string SerializeJournalBackup(const journal::JournalBackup& backup);

}  // namespace tesk::quellan::datastore
