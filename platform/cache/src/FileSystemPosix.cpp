#include "platform/cache/FileSystemPosix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>

#include "platform/cache/CacheErrorFromErrno.h"
#include "platform/cache/FileHandlePosix.h"
#include "platform/core/log/Log.h"

namespace tesk::cache {
namespace {

constexpr const char* kFileSystemPosixLogTag = "FileSystemPosix";

/// Opens an existing file for reading; refuses a directory, whose
/// descriptor could not be read like a file.
int OpenForReading(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    return -1;
  }
  struct stat info {};
  if (::fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(descriptor);
    errno = error;
    return -1;
  }
  return descriptor;
}

/// Moves without ever replacing `to`. File systems that do not know the
/// flag get a hard link, which fails on an existing target, and an unlink.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return errno;
  }
  if (::link(from.c_str(), to.c_str()) != 0) {
    return errno;
  }
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    return error;
  }
  return 0;
}

std::string WithSeparator(const std::string& path) {
  return (!path.empty() && path.back() == '/') ? path : path + '/';
}

}  // namespace

bool FileSystemPosix::Exists(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    return true;
  }
  const int error = errno;
  if (error != ENOENT && error != ENOTDIR) {
    TESK_LOG_WARNING(kFileSystemPosixLogTag, "Failed to check the path for existance, error='%s', path='%s'",
                     CacheErrorToString(CacheErrorFromErrno(error)).c_str(), path.c_str());
  }
  return false;
}

std::uint64_t FileSystemPosix::GetFileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return 0;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

CacheError FileSystemPosix::OpenFile(const std::string& path, std::shared_ptr<FileHandle>& handle) {
  handle.reset();
  const auto create = [&path] {
    int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (created < 0 && errno == EEXIST) {
      // Another writer created it in between: it is an existing file now,
      // and existing files are only ever read.
      created = OpenForReading(path);
    }
    return created;
  };
  // An existing file is opened for reading straight away: the open tells
  // whether it exists, which spares a stat on every archive read. A missing
  // one is created; any other failure takes the way through Exists, with
  // its lines.
  int descriptor = OpenForReading(path);
  if (descriptor < 0 && errno == ENOENT) {
    descriptor = create();
  } else if (descriptor < 0) {
    descriptor = Exists(path) ? OpenForReading(path) : create();
  }
  if (descriptor < 0) {
    const CacheError error = CacheErrorFromErrno(errno);
    TESK_LOG_WARNING(kFileSystemPosixLogTag, "Open file failed, error='%s', path='%s'",
                     CacheErrorToString(error).c_str(), path.c_str());
    return error;
  }
  handle = std::make_shared<FileHandlePosix>(path, descriptor);
  return CacheError();
}

std::optional<CacheError> FileSystemPosix::OpenIfExists(const std::string& path,
                                                        std::shared_ptr<FileHandle>& handle) {
  handle.reset();
  const int descriptor = OpenForReading(path);
  if (descriptor >= 0) {
    handle = std::make_shared<FileHandlePosix>(path, descriptor);
    return CacheError();
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    // What Exists answers false for, without its line.
    return std::nullopt;
  }
  return FileSystem::OpenIfExists(path, handle);
}

CacheError FileSystemPosix::RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    const CacheError error = CacheErrorFromErrno(errno);
    TESK_LOG_WARNING(kFileSystemPosixLogTag, "Removing file failed, error='%s', path='%s'",
                     CacheErrorToString(error).c_str(), path.c_str());
    return error;
  }
  return CacheError();
}

CacheError FileSystemPosix::RenameFile(const std::string& from, const std::string& to) {
  if (!Exists(from)) {
    TESK_LOG_WARNING(kFileSystemPosixLogTag, "Renaming file failed, source file not found, from='%s', to='%s'",
                     from.c_str(), to.c_str());
    return CacheError(StorageStatus::kNotFound, "File not found");
  }
  const int failure = RenameNoReplace(from, to);
  if (failure != 0) {
    const CacheError error = CacheErrorFromErrno(failure);
    TESK_LOG_WARNING(kFileSystemPosixLogTag, "Renaming file failed, error='%s', from='%s', to='%s'",
                     CacheErrorToString(error).c_str(), from.c_str(), to.c_str());
    return error;
  }
  return CacheError();
}

CacheError FileSystemPosix::CreateDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    const CacheError error = CacheErrorFromErrno(errno);
    TESK_LOG_WARNING(kFileSystemPosixLogTag, "Creating directory failed, error='%s', path='%s'",
                     CacheErrorToString(error).c_str(), path.c_str());
    return error;
  }
  return CacheError();
}

CacheError FileSystemPosix::RemoveDirectory(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) {
    const CacheError error = CacheErrorFromErrno(errno);
    TESK_LOG_WARNING(kFileSystemPosixLogTag, "Removing directory failed, error='%s', path='%s'",
                     CacheErrorToString(error).c_str(), path.c_str());
    return error;
  }
  return CacheError();
}

CacheError FileSystemPosix::IterateDirectory(const std::string& path, const FileCallback& callback, bool descend,
                                             bool /*hint*/) {
  if (path.empty()) {
    TESK_LOG_WARNING(kFileSystemPosixLogTag, "Opening directory for iteration failed, invalid path");
    return CacheError(StorageStatus::kIOError, "Invalid path provided");
  }
  std::deque<std::string> folders{WithSeparator(path)};
  while (!folders.empty()) {
    const std::string folder = std::move(folders.front());
    folders.pop_front();
    // Closed however the scan ends, a throwing callback included.
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), &::closedir);
    if (directory == nullptr) {
      const CacheError error = CacheErrorFromErrno(errno);
      TESK_LOG_WARNING(kFileSystemPosixLogTag, "IterateDirectory failed, error='%s', path='%s', current_folder='%s'",
                       CacheErrorToString(error).c_str(), path.c_str(), folder.c_str());
      return error;
    }
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(directory.get());
      if (entry == nullptr) {
        // The entries read so far were reported; the walk goes on with the
        // next folder, as after a complete listing.
        if (errno != 0) {
          TESK_LOG_WARNING(kFileSystemPosixLogTag, "readdir failed, error='%s', path='%s', current_folder='%s'",
                           CacheErrorToString(CacheErrorFromErrno(errno)).c_str(), path.c_str(), folder.c_str());
        }
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      struct stat info {};
      // An entry removed since the listing is skipped.
      if (::fstatat(::dirfd(directory.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      if (S_ISDIR(info.st_mode)) {
        if (descend) {
          folders.push_back(folder + name + '/');
        }
        continue;
      }
      callback(folder + name, static_cast<std::uint64_t>(info.st_size));
    }
  }
  return CacheError();
}

std::int64_t FileSystemPosix::NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tesk::cache
