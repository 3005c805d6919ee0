#include "tests/support/src/LoopbackConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

namespace tesk::test {
namespace {

// Bounds on what one request may hold, and on how long the service waits for
// a client that neither sends nor reads.
constexpr std::size_t kMaxHead = 1024 * 1024;
constexpr std::size_t kMaxBody = 512 * 1024 * 1024;
constexpr int kIdleMs = 30000;
constexpr auto kHangLimit = std::chrono::seconds(60);

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string GzipCompress(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool HasBody(const RecordedRequest& request, int status) {
  return request.method != "HEAD" && status >= 200 && status != 204 && status != 304;
}

}  // namespace

LoopbackHttpServer::Connection::Connection(LoopbackHttpServer& server, int fd, int stop_fd, std::size_t index)
    : server_(server), fd_(fd), stop_fd_(stop_fd), index_(index) {}

LoopbackHttpServer::Connection::~Connection() { ::close(fd_); }

void LoopbackHttpServer::Connection::Serve() {
  while (true) {
    RecordedRequest request;
    bool close_after = false;
    if (!ReadRequest(request, close_after)) {
      return;
    }
    server_.Record(request);
    const LoopbackAnswer answer = server_.FindHandler(request.path)(request);
    if (!Answer(request, answer) || close_after) {
      return;
    }
  }
}

bool LoopbackHttpServer::Connection::ReadRequest(RecordedRequest& request, bool& close_after) {
  std::size_t head_end = std::string::npos;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (buffer_.size() > kMaxHead || !ReadMore()) {
      return false;
    }
  }
  const std::string_view head(buffer_.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return false;
  }
  request.method = std::string(request_line.substr(0, first_space));
  request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  request.path = request.target.substr(0, request.target.find('?'));
  request.connection = index_;
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    request.header_lines.emplace_back(head.substr(start, line_end == std::string_view::npos ? head.npos
                                                                                            : line_end - start));
  }
  std::size_t body_length = 0;
  if (const auto length = request.Header("Content-Length")) {
    const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), body_length);
    if (error != std::errc() || end != length->data() + length->size() || body_length > kMaxBody) {
      return false;
    }
  }
  if (const auto expect = request.Header("Expect"); expect && SameName(*expect, "100-continue")) {
    if (!WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) {
      return false;
    }
  }
  const std::size_t body_start = head_end + 4;
  while (buffer_.size() < body_start + body_length) {
    if (!ReadMore()) {
      return false;
    }
  }
  request.body = buffer_.substr(body_start, body_length);
  buffer_.erase(0, body_start + body_length);
  const auto connection = request.Header("Connection");
  close_after = connection && SameName(*connection, "close");
  return true;
}

bool LoopbackHttpServer::Connection::Answer(const RecordedRequest& request, const LoopbackAnswer& answer) {
  if (answer.hang) {
    Pause(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit));
    return false;
  }
  if (answer.delay.count() > 0 && !Pause(answer.delay)) {
    return false;
  }
  const std::string compressed = answer.gzip ? GzipCompress(*answer.body) : std::string();
  const std::string& body = answer.gzip ? compressed : *answer.body;
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) + "\r\n";
  bool has_length = false;
  for (std::size_t i = 0; i < answer.headers.size(); ++i) {
    const auto& [name, value] = answer.headers[i];
    if (std::find(answer.raw_lines.begin(), answer.raw_lines.end(), i) != answer.raw_lines.end()) {
      head.append(name).append("\r\n");
      continue;
    }
    has_length = has_length || SameName(name, "Content-Length");
    head.append(name).append(": ").append(value).append("\r\n");
  }
  if (answer.gzip) {
    head.append("Content-Encoding: gzip\r\n");
  }
  if (answer.chunk_size > 0) {
    head.append("Transfer-Encoding: chunked\r\n");
  } else if (!has_length) {
    const std::uint64_t length = answer.announced_length.value_or(body.size());
    head.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
  }
  if (answer.close) {
    head.append("Connection: close\r\n");
  }
  head.append("\r\n");
  if (!WriteAll(head)) {
    return false;
  }
  if (HasBody(request, answer.status)) {
    if (answer.trickle.count() > 0) {
      for (const char byte : body) {
        if (!Pause(answer.trickle) || !WriteAll(std::string_view(&byte, 1))) {
          return false;
        }
      }
    } else if (answer.chunk_size > 0) {
      for (std::size_t offset = 0; offset < body.size(); offset += answer.chunk_size) {
        const std::string_view piece = std::string_view(body).substr(offset, answer.chunk_size);
        char size[32];
        const auto end = std::to_chars(size, size + sizeof(size), piece.size(), 16).ptr;
        if (!WriteAll(std::string_view(size, static_cast<std::size_t>(end - size))) || !WriteAll("\r\n") ||
            !WriteAll(piece) || !WriteAll("\r\n")) {
          return false;
        }
      }
      if (!WriteAll("0\r\n\r\n")) {
        return false;
      }
    } else if (!WriteAll(body)) {
      return false;
    }
  }
  return !answer.close && !answer.announced_length;
}

bool LoopbackHttpServer::Connection::ReadMore() {
  char chunk[16384];
  while (true) {
    const ssize_t count = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (count > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(count));
      return true;
    }
    if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return false;
    }
    pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(waits, 2, kIdleMs) <= 0 || (waits[1].revents & POLLIN) != 0) {
      return false;
    }
  }
}

bool LoopbackHttpServer::Connection::WriteAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t count = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (count > 0) {
      data.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
    pollfd waits[2] = {{fd_, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(waits, 2, kIdleMs) <= 0 || (waits[1].revents & POLLIN) != 0) {
      return false;
    }
  }
  return true;
}

bool LoopbackHttpServer::Connection::Pause(std::chrono::milliseconds duration) {
  pollfd wait = {stop_fd_, POLLIN, 0};
  return ::poll(&wait, 1, static_cast<int>(duration.count())) == 0;
}

}  // namespace tesk::test
