#pragma once

#include <rapidjson/document.h>

#include "mapsdk/offline/common/JournalRecords.h"
#include "platform/core/utils/JsonDocument.h"

/// The JSON layout of the installed-regions journal and of its backup, as the
/// protected cache stores them. Keys are snake case and written in a fixed
/// order; lists keep their in-memory order; strings end at their first NUL.
///
/// The readers take the layout from documents that come from disk and may be
/// damaged: every key is optional (a missing key leaves the field at its
/// default), unknown keys are ignored, the first of repeated keys counts, and
/// a key or array element of another JSON type than the layout gives is
/// skipped. They never fail and never read outside the document. Integers
/// keep their 64-bit two's-complement pattern whether the field is signed or
/// not. Stateless; any thread.
namespace tesk::quellan::datastore {

/// Makes `target` an object holding "catalogs" and "regions".
void WriteJournal(const journal::CommonJournal& journal, tesk::json::Value& target,
                  tesk::json::Value::AllocatorType& allocator);

/// WriteJournal of the copy, then "update", always present.
void WriteJournalBackup(const journal::JournalBackup& backup, tesk::json::Value& target,
                        tesk::json::Value::AllocatorType& allocator);

/// The journal of an object; anything but an object reads as an empty journal.
journal::CommonJournal ReadJournal(const tesk::json::Value& source);

/// ReadJournal of the same object, then "update" when present.
journal::JournalBackup ReadJournalBackup(const tesk::json::Value& source);

}  // namespace tesk::quellan::datastore
