#include "platform/core/utils/Directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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
  std::error_code error;
  fs::directory_iterator entry(path, error);
  if (error) {
    return;
  }
  for (const fs::directory_iterator end; entry != end; entry.increment(error)) {
    if (error) {
      return;
    }
    std::error_code type_error;
    if (entry->is_directory(type_error)) {
      callback(entry->path().filename().string());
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
