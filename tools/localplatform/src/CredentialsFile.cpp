/*
 * Creates a credentials file with a fresh random key id and secret, readable and writable by its
 * owner only. Failures come back as false with a text in `error`.
 */
#include "tools/localplatform/CredentialsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "tools/localplatform/RandomHex.h"

namespace tesk::localplatform {

bool WriteRandomCredentials(const std::string& path, const std::string& token_endpoint_url, std::string& error) {
  // The text is complete before the file is opened, so a failure to get random bytes leaves an
  // existing file untouched.
  std::string text;
  try {
    text = "varnok.access.key.id = local-" + RandomHex(10) + "\n" + "varnok.access.key.secret = " + RandomHex(32) +
           "\n";
  } catch (const std::exception& failure) {
    error = failure.what();
    return false;
  }
  if (!token_endpoint_url.empty()) {
    text += "varnok.token.endpoint.url = " + token_endpoint_url + "\n";
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // An existing file keeps its mode on O_TRUNC; the secret must not stay
  // readable by others.
  bool written = ::fchmod(fd, 0600) == 0;
  std::string_view rest(text);
  while (written && !rest.empty()) {
    // A write may take only part of the text, so the loop goes on with the remainder.
    const ssize_t count = ::write(fd, rest.data(), rest.size());
    if (count < 0 && errno == EINTR) {
      continue;
    }
    written = count > 0;
    if (written) {
      rest.remove_prefix(static_cast<std::size_t>(count));
    }
  }
  if (!written) {
    error = "cannot write " + path + ": " + std::strerror(errno);
  }
  // A failed close counts as a failed write, but does not replace an earlier error.
  if (::close(fd) != 0 && written) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    written = false;
  }
  return written;
}

}  // namespace tesk::localplatform
