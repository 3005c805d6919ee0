#include "platform/core/utils/Directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

namespace tesk::utils {
namespace fs = std::filesystem;

bool Directory::Exists(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(path, error);
}

bool Directory::PathExists(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::exists(path, error);
}

bool Directory::Create(const std::string& path) {
  if (path.empty()) {
    return false;
  }
  if (Exists(path)) {
    return true;
  }
  // Every prefix that ends before a '/' is a parent; an empty prefix (the
  // root of an absolute path) is never created.
  std::size_t position = 0;
  while (true) {
    const std::size_t slash = path.find('/', position);
    const std::string prefix = path.substr(0, slash);
    // EEXIST also comes from a concurrent creator, which is success.
    if (!prefix.empty() && !Exists(prefix) && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) {
      break;
    }
    position = slash + 1;
  }
  // A file in the directory's place also answers EEXIST.
  return Exists(path);
}

bool Directory::Remove(const std::string& path) {
  // Without its trailing '/', a symbolic link is the link itself and is not
  // resolved to what it points to.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') {
    trimmed.pop_back();
  }
  // A last part "." or ".." can never be removed itself, and it would
  // resolve a link before it: refuse it before anything is deleted.
  const std::string last = trimmed.substr(trimmed.rfind('/') + 1);
  if (trimmed.empty() || last == "." || last == "..") {
    return false;
  }
  std::error_code error;
  const fs::file_status status = fs::symlink_status(trimmed, error);
  if (error) {
    return false;
  }
  if (fs::is_symlink(status)) {
    return fs::remove(trimmed, error) && !error;
  }
  if (!fs::is_directory(status)) {
    return false;
  }
  // remove_all builds whole paths, never cut ones, and unlinks symbolic
  // links below the root without following them.
  const std::uintmax_t removed = fs::remove_all(trimmed, error);
  return !error && removed != static_cast<std::uintmax_t>(-1);
}

void Directory::ForEachDirectory(const std::string& path, const DirectoryCallback& callback) {
  // The system's listing rather than the standard library's iterator, whose
  // form that answers an error code ends the process when it runs out of
  // memory; here that is an exception like any other allocation's.
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(path.c_str()), &::closedir);
  if (!listing) {
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    bool is_directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      // A link counts as what it leads to.
      struct stat info {};
      is_directory = ::stat((path + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (is_directory) {
      callback(name);
    }
  }
}

bool Directory::IsReadOnly(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) {
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    return ::access(path.c_str(), W_OK) != 0;
  }
  // Opening for writing without truncation changes nothing; O_NONBLOCK keeps
  // a pipe without a reader from blocking.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return true;
  }
  ::close(fd);
  return false;
}

}  // namespace tesk::utils
