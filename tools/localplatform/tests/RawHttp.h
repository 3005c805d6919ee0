#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tesk::localplatform::testing {

/// Sends `bytes` exactly as given to 127.0.0.1:`port` and returns all that
/// comes back until the service closes (or 5 s of silence). For requests no
/// HTTP client would send: dot segments, malformed heads.
inline std::string SendRaw(std::uint16_t port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return {};
  }
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char chunk[4096];
    ssize_t count = 0;
    while ((count = ::recv(fd, chunk, sizeof(chunk), 0)) > 0) {
      answer.append(chunk, static_cast<std::size_t>(count));
    }
  }
  ::close(fd);
  return answer;
}

/// The status code of a raw answer, 0 when there is none.
inline int RawStatus(const std::string& answer) {
  if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || answer.size() < 12) {
    return 0;
  }
  return std::stoi(answer.substr(9, 3));
}

/// A GET of `target` that closes the connection after the answer.
inline std::string RawGet(const std::string& target, const std::string& extra_headers = {}) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "Connection: close\r\n\r\n";
}

}  // namespace tesk::localplatform::testing
