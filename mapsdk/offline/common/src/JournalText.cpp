#include "mapsdk/offline/common/JournalText.h"

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

#include "mapsdk/offline/common/JournalJson.h"
#include "platform/core/utils/JsonDocument.h"
#include "platform/core/utils/JsonWriter.h"

namespace tesk::quellan::datastore {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

/// Parses one JSON object, skipping a leading byte-order mark; false for
/// anything else. The iterative parser keeps deep nesting off the stack. The
/// parser takes a NUL byte for the end of its input, so what follows the
/// value is checked here: only JSON whitespace may come after it.
bool ParseRoot(std::string_view bytes, tesk::json::Document& document) {
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    bytes.remove_prefix(kByteOrderMark.size());
  }
  if (bytes.empty()) {
    return false;
  }
  rapidjson::MemoryStream stream(bytes.data(), bytes.size());
  document.ParseStream<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(stream);
  if (document.HasParseError() || !document.IsObject()) {
    return false;
  }
  const std::string_view rest = bytes.substr(stream.Tell());
  return rest.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

template <typename Record, typename Fill>
std::string Serialize(const Record& record, Fill&& fill) {
  tesk::json::Document document(rapidjson::kObjectType);
  fill(record, document, document.GetAllocator());
  tesk::json::StringBuffer buffer;
  tesk::json::Writer writer(buffer);
  document.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

JournalResponse ParseJournal(std::string_view bytes) {
  tesk::json::Document document;
  if (!ParseRoot(bytes, document)) {
    return Error::kInvalidData;
  }
  return ReadJournal(document);
}

JournalBackupResponse ParseJournalBackup(std::string_view bytes) {
  tesk::json::Document document;
  if (!ParseRoot(bytes, document)) {
    return Error::kInvalidData;
  }
  return ReadJournalBackup(document);
}

std::string SerializeJournal(const journal::CommonJournal& journal) {
  return Serialize(journal, [](const journal::CommonJournal& record, tesk::json::Value& target,
                               tesk::json::Value::AllocatorType& allocator) {
    WriteJournal(record, target, allocator);
  });
}

std::string SerializeJournalBackup(const journal::JournalBackup& backup) {
  return Serialize(backup, [](const journal::JournalBackup& record, tesk::json::Value& target,
                              tesk::json::Value::AllocatorType& allocator) {
    WriteJournalBackup(record, target, allocator);
  });
}

}  // namespace tesk::quellan::datastore
