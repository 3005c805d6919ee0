#include "mapsdk/datastore/common/RepairLock.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/core/utils/Directory.h"

namespace tesk::quellan::datastore {
namespace {

std::string MarkerPath(const std::string& path) { return path + "/REPAIR_LOCK"; }

}  // namespace

bool RepairLock::Create(const std::string& path) {
  if (IsPresent(path)) {
    return true;
  }
  // Opened and closed without a write; a failed close only marks the stream,
  // the answer is whether the file is there.
  std::ofstream marker(MarkerPath(path), std::ios::out);
  marker.close();
  return IsPresent(path);
}

bool RepairLock::IsPresent(const std::string& path) { return utils::Directory::PathExists(MarkerPath(path)); }

bool RepairLock::Remove(const std::string& path) {
  std::error_code error;
  return std::filesystem::remove(MarkerPath(path), error) && !error;
}

}  // namespace tesk::quellan::datastore
