#include "platform/authentication/AccessKeyCredentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/core/log/Log.h"

namespace tesk::authentication {
namespace {
constexpr const char* kKeyIdKey = "varnok.access.key.id";
constexpr const char* kSecretKey = "varnok.access.key.secret";
constexpr const char* kEndpointKey = "varnok.token.endpoint.url";
constexpr const char* kRelativePath = "/.varnok/credentials.properties";
constexpr const char* kCredentialsLogTag = "AccessKeyCredentials";

// Real key ids, secrets and token addresses are some tens of bytes; a value
// far longer is no credential, and would only be copied into every signed
// request. Raw lines are read up to this many bytes, blanks included.
constexpr std::size_t kMaxLineBytes = 4 * kMaxCredentialValueBytes;

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// What a file that is not a regular file is, for the refusal.
const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "of another kind";
}

void Refuse(const std::string& path, const std::string& reason) {
  TESK_LOG_ERROR(kCredentialsLogTag, "Credentials refused: %s %s", path.c_str(), reason.c_str());
}

// Whether a failed open or read means this process ran short of something,
// rather than anything about the file.
bool IsShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

// Logs the failed step with the system's reason; keeps a shortage in
// `shortage`.
void RefuseFailed(const std::string& path, const char* step, int error, int& shortage) {
  Refuse(path, std::string(step) + ": " + std::strerror(error));
  if (IsShortage(error)) {
    shortage = error;
  }
}

// Reads `fd` to its end, but never more than `limit` bytes into `bytes`;
// false (errno set) when a read fails.
bool ReadAtMost(int fd, std::size_t limit, std::string& bytes) {
  bytes.assign(limit, '\0');
  std::size_t length = 0;
  while (length < limit) {
    const ssize_t got = ::read(fd, bytes.data() + length, limit - length);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      break;
    }
    length += static_cast<std::size_t>(got);
  }
  bytes.resize(length);
  return true;
}

// The whole text of the file at `path`, or nothing (logged, with the file)
// when it is not a regular file of at most kMaxCredentialsFileBytes or
// cannot be read. Opened without blocking and checked before any read, so
// a FIFO or a device is refused at once rather than waited on or read
// without end.
std::optional<std::string> ReadSmallRegularFile(const std::string& path, int& shortage) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    RefuseFailed(path, "cannot be opened", errno, shortage);
    return std::nullopt;
  }
  std::optional<std::string> text;
  struct stat status {};
  std::string bytes;
  if (::fstat(fd, &status) != 0) {
    RefuseFailed(path, "cannot be read", errno, shortage);
  } else if (!S_ISREG(status.st_mode)) {
    Refuse(path, std::string("is ") + KindOfFile(status.st_mode) + ", not a regular file");
  } else if (static_cast<std::uint64_t>(status.st_size) > kMaxCredentialsFileBytes) {
    Refuse(path, "is " + std::to_string(status.st_size) + " bytes, more than " +
                     std::to_string(kMaxCredentialsFileBytes));
  } else if (!ReadAtMost(fd, kMaxCredentialsFileBytes + 1, bytes)) {
    RefuseFailed(path, "cannot be read", errno, shortage);
  } else if (bytes.size() > kMaxCredentialsFileBytes) {
    // It grew after fstat.
    Refuse(path, "is more than " + std::to_string(kMaxCredentialsFileBytes) + " bytes");
  } else {
    text = std::move(bytes);
  }
  ::close(fd);
  return text;
}

// One line of at most kMaxLineBytes; `cut` tells whether the line went on
// (the rest of it is skipped). False at the end of the stream.
bool ReadBoundedLine(std::istream& stream, std::string& line, bool& cut) {
  line.clear();
  cut = false;
  bool any = false;
  for (int c = stream.get(); c != std::char_traits<char>::eof(); c = stream.get()) {
    any = true;
    if (c == '\n') {
      return true;
    }
    if (line.size() < kMaxLineBytes) {
      line.push_back(static_cast<char>(c));
    } else {
      cut = true;
    }
  }
  return any;
}

std::optional<AccessKeyCredentials> ReadCredentials(std::istream& stream, const std::string& source) {
  std::string key_id;
  std::string secret;
  std::string endpoint_url;
  std::string line;
  bool cut = false;
  for (bool first = true; ReadBoundedLine(stream, line, cut); first = false) {
    // Some editors begin a UTF-8 text with a byte-order mark; it is no part
    // of the first key.
    if (first && line.compare(0, kUtf8ByteOrderMark.size(), kUtf8ByteOrderMark) == 0) {
      line.erase(0, kUtf8ByteOrderMark.size());
    }
    // Blanks carry no meaning anywhere on a line, not even inside a value.
    line.erase(std::remove_if(line.begin(), line.end(),
                              [](unsigned char c) { return std::isspace(c) != 0; }),
               line.end());
    // The key ends at the first "="; the value is the rest of the line, so
    // a Base64-style secret that ends in "=" is read whole.
    const auto separator = line.find('=');
    if (separator == std::string::npos) {
      continue;
    }
    std::string key = line.substr(0, separator);
    std::string value = line.substr(separator + 1);
    if (value.empty()) {
      continue;  // an empty value never clears an earlier one
    }
    std::string* target = nullptr;
    if (key == kKeyIdKey) {
      target = &key_id;
    } else if (key == kSecretKey) {
      target = &secret;
    } else if (key == kEndpointKey) {
      target = &endpoint_url;
    } else {
      continue;
    }
    if (cut || value.size() > kMaxCredentialValueBytes) {
      // The value itself is never logged: it may be a secret.
      TESK_LOG_ERROR(kCredentialsLogTag, "Credentials refused: the value of %s in %s is longer than %zu bytes",
                     key.c_str(), source.c_str(), kMaxCredentialValueBytes);
      return std::nullopt;
    }
    *target = std::move(value);
  }
  if (key_id.empty() || secret.empty()) {
    return std::nullopt;
  }
  return AccessKeyCredentials(std::move(key_id), std::move(secret), std::move(endpoint_url));
}

}  // namespace

std::string AccessKeyCredentials::GetDefaultPath() {
  if (const char* profile = std::getenv("USERPROFILE")) {
    return std::string(profile) + kRelativePath;
  }
  if (const char* home = std::getenv("HOME")) {
    return std::string(home) + kRelativePath;
  }
  return {};
}

std::optional<AccessKeyCredentials> AccessKeyCredentials::ReadFromFile(const std::string& path) {
  int shortage = 0;
  return ReadFromFile(path, shortage);
}

std::optional<AccessKeyCredentials> AccessKeyCredentials::ReadFromFile(const std::string& path, int& shortage) {
  shortage = 0;
  const std::string file_path = path.empty() ? GetDefaultPath() : path;
  if (file_path.empty()) {
    return std::nullopt;
  }
  std::optional<std::string> text = ReadSmallRegularFile(file_path, shortage);
  if (!text) {
    return std::nullopt;
  }
  std::istringstream stream(std::move(*text));
  return ReadCredentials(stream, file_path);
}

std::optional<AccessKeyCredentials> AccessKeyCredentials::ReadFromStream(std::istream& stream) {
  return ReadCredentials(stream, "the credentials");
}

}  // namespace tesk::authentication
