#pragma once

#include <sstream>
#include <string>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {

/// Writes the server's operation line, tag "DataStoreServer": the
/// operation's name, "(", its arguments joined by ", " (the server's address
/// first, as a pointer), ") " and the outcome. Formats nothing unless the
/// level is enabled.
template <typename... Args>
void LogOperationLine(logging::Level level, const char* operation, const std::string& outcome,
                      const Args&... arguments) {
  static constexpr char kTag[] = "DataStoreServer";
  if (!logging::Log::IsEnabled(level, kTag)) {
    return;
  }
  std::ostringstream text;
  text << operation << "(";
  PrintLogArguments(text, arguments...);
  text << ") " << outcome;
  logging::Log::LogMessage(level, kTag, text.str().c_str());
}

/// The outcome of a failed read: "Failed, error=" and the error's name.
inline std::string FailedOutcome(Error error) { return "Failed, error=" + ErrorToString(error); }

}  // namespace tesk::quellan::datastore
