#pragma once

#include <cstddef>
#include <sstream>
#include <string>

#include "mapsdk/datastore/common/CatalogHandle.h"
#include "platform/core/log/Log.h"

/// What the manager's sources share for their log lines: the tag, and the
/// lines built with an output stream ("Operation(<address>[, args]) text").
namespace tesk::quellan::datastore::manager_log {

inline constexpr char kLogTag[] = "CacheUpdateManager";

/// A catalog handle as the lines print it ("%zu").
inline std::size_t LogHandle(CatalogHandle handle) { return static_cast<std::size_t>(handle); }

/// "<operation>(<address><arguments>) <text>": `arguments` starts with ", "
/// when it is not empty.
inline std::string StreamLine(const char* operation, const void* address, const std::string& arguments,
                              const std::string& text) {
  std::ostringstream line;
  line << operation << "(" << address << arguments << ") " << text;
  return line.str();
}

}  // namespace tesk::quellan::datastore::manager_log
