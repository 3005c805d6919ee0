/*
 * Wraps one POSIX file descriptor together with the path it was opened under, and closes it on
 * destruction. Reads name their own offset and leave the descriptor's file position alone, while
 * appends write at that position and move it on. System call failures are turned into a CacheError
 * and logged with the path; Size has no error to return and answers 0 instead. The path serves for
 * messages and for splitting into name and directory, not for reaching the file again.
 */
#include "platform/cache/FileHandlePosix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/cache/CacheErrorFromErrno.h"
#include "platform/core/log/Log.h"

namespace tesk::cache {
namespace {

constexpr const char* kFileHandlePosixLogTag = "FileHandlePosix";

}  // namespace

// Takes over the descriptor, which the caller must not close afterwards. separator_ is computed
// from path_, since the parameter has been moved from by then, so path_ has to be declared before
// separator_ in the class.
FileHandlePosix::FileHandlePosix(std::string path, int descriptor)
    : path_(std::move(path)), separator_(path_.rfind('/')), descriptor_(descriptor) {}

FileHandlePosix::~FileHandlePosix() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
}

// A result of 0 stands for an empty file or for a failed fstat; only the log line tells them
// apart.
std::uint64_t FileHandlePosix::Size() {
  struct stat info {};
  if (::fstat(descriptor_, &info) != 0) {
    const CacheError error = CacheErrorFromErrno(errno);
    TESK_LOG_WARNING(kFileHandlePosixLogTag, "Getting file size failed, error='%s', path='%s'",
                     CacheErrorToString(error).c_str(), path_.c_str());
    return 0;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

// For "/a/b.txt" separator_ is 2, which gives "b.txt" here and "/a" from GetDirectory. A path
// without a slash gives an empty string from both.
std::string FileHandlePosix::GetFileName() const {
  return separator_ == std::string::npos ? std::string() : path_.substr(separator_ + 1);
}

std::string FileHandlePosix::GetDirectory() const {
  return separator_ == std::string::npos ? std::string() : path_.substr(0, separator_);
}

// Reaching the end of the file is not an error: asking for 100 bytes at offset 80 of a 100-byte
// file succeeds with bytes_read 20. On failure bytes_read is left untouched, though part of the
// buffer may already be filled.
CacheError FileHandlePosix::Read(std::uint64_t offset, std::size_t count, void* buffer, std::uint64_t& bytes_read) {
  if (buffer == nullptr) {
    return CacheError(StorageStatus::kInvalidArgument, "invalid input buffer");
  }
  auto* destination = static_cast<char*>(buffer);
  std::size_t done = 0;
  int failure = 0;
  // Such an offset would turn negative in the cast to off_t, so it is refused before pread sees
  // it.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    failure = EINVAL;
  }
  // pread may deliver less than asked before the end of the file; only a
  // read of 0 bytes marks the end.
  while (failure == 0 && done < count) {
    const ssize_t got = ::pread(descriptor_, destination + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      failure = errno;
    } else if (got == 0) {
      break;
    } else {
      done += static_cast<std::size_t>(got);
    }
  }
  if (failure != 0) {
    const CacheError error = CacheErrorFromErrno(failure);
    TESK_LOG_WARNING(
        kFileHandlePosixLogTag, "Read from file failed, error='%s', offset=%llu, count=%zu, buffer=%p, path='%s'",
        CacheErrorToString(error).c_str(), static_cast<unsigned long long>(offset), count, buffer, path_.c_str());
    return error;
  }
  bytes_read = done;
  return CacheError();
}

// After an error the bytes written by earlier rounds stay in the file, so a failed append can
// leave part of the data behind.
CacheError FileHandlePosix::Append(std::size_t count, const void* buffer) {
  if (buffer == nullptr) {
    return CacheError(StorageStatus::kInvalidArgument, "invalid input buffer");
  }
  if (descriptor_ < 0) {
    TESK_LOG_WARNING(kFileHandlePosixLogTag,
                     "Attempt to append to file failed, invalid file handle, count=%zu, buffer=%p, path='%s'", count,
                     buffer, path_.c_str());
    return CacheError(StorageStatus::kInvalidArgument, "file handle invalid");
  }
  // A write may take fewer bytes than offered (a file-size limit, a nearly
  // full disk); the rest goes out in further writes, and the one that
  // cannot make progress reports why.
  const auto* source = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t written = ::write(descriptor_, source + done, count - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands in for it; retrying instead could loop
      // without end.
      const CacheError error = CacheErrorFromErrno(written < 0 ? errno : EIO);
      TESK_LOG_WARNING(kFileHandlePosixLogTag,
                       "Attempt to append to file failed, error='%s', count=%zu, buffer=%p, path='%s'",
                       CacheErrorToString(error).c_str(), count, buffer, path_.c_str());
      return error;
    }
    done += static_cast<std::size_t>(written);
  }
  return CacheError();
}

CacheError FileHandlePosix::Sync() {
  if (descriptor_ < 0) {
    TESK_LOG_WARNING(kFileHandlePosixLogTag, "Attempt to sync file failed, invalid file handle, path='%s'",
                     path_.c_str());
    return CacheError(StorageStatus::kInvalidArgument, "file handle invalid");
  }
  if (::fsync(descriptor_) != 0) {
    const CacheError error = CacheErrorFromErrno(errno);
    TESK_LOG_WARNING(kFileHandlePosixLogTag, "Attempt to sync file failed, error='%s', path='%s'",
                     CacheErrorToString(error).c_str(), path_.c_str());
    return error;
  }
  return CacheError();
}

}  // namespace tesk::cache
