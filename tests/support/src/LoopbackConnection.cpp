/*
 * Serves one client socket of a LoopbackHttpServer: it reads a request, looks up the handler for
 * its path, writes the scripted answer and repeats until either side ends the connection. Answers
 * may be deliberately slow, cut short or malformed, so a client can be tested against bad servers.
 * Bytes received beyond one request stay in buffer_ for the next. Waits also poll stop_fd_, which
 * is never read here, so one stop signal stays visible and ends whatever wait comes next.
 */
#include "tests/support/src/LoopbackConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "tests/support/RequestHead.h"

namespace tesk::test {
namespace {

// Bounds a hanging answer, so the connection ends even if neither the client nor the server stops
// it.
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
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string GzipCompress(const std::string& text) {
  z_stream stream{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip wrapper instead of its own.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  // deflateBound covers the worst case for this input, so the single Z_FINISH call below has room
  // for everything. The string is then cut to the bytes really written.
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

bool SameHeaderName(std::string_view a, std::string_view b) {
  // The casts matter: tolower is undefined for a negative char, which bytes above 127 can be.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether `bytes` may be the start of a request line: a method token (after
// the empty lines a client may send between requests) up to its space. A
// client speaking another protocol, TLS above all, sends bytes no method
// holds, and waits for an answer that never comes unless the connection is
// refused at once.
bool MayStartRequestLine(std::string_view bytes) {
  static constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == '\r' || bytes[i] == '\n')) {
    ++i;
  }
  const std::size_t method_start = i;
  for (; i < bytes.size() && bytes[i] != ' '; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!std::isalnum(byte) && kTokenMarks.find(bytes[i]) == std::string_view::npos) {
      return false;
    }
  }
  // True while the method is still incomplete, so "GE" or an empty buffer passes and more input is
  // awaited. Once a space is found, at least one character must stand before it.
  return i == bytes.size() || i > method_start;
}

// A HEAD answer still announces its length in the head, but sending the bytes would make the
// client take them for the next response.
bool HasBody(const RecordedRequest& request, int status) {
  return request.method != "HEAD" && status >= 200 && status != 204 && status != 304;
}

}  // namespace

LoopbackHttpServer::Connection::Connection(LoopbackHttpServer& server, int fd, int stop_fd, std::size_t index)
    : server_(server),
      fd_(fd),
      stop_fd_(stop_fd),
      index_(index),
      idle_ms_(static_cast<int>(std::min<std::int64_t>(server.settings_.idle_timeout.count(), INT32_MAX))) {}

// Owns fd_ only; stop_fd_ is left open.
LoopbackHttpServer::Connection::~Connection() { ::close(fd_); }

void LoopbackHttpServer::Connection::Serve() {
  while (true) {
    RecordedRequest request;
    bool close_after = false;
    int refusal = 0;
    // A false result with refusal 0 means the client left, went quiet or the server is stopping,
    // so nothing is sent back.
    if (!ReadRequest(request, close_after, refusal)) {
      if (refusal != 0) {
        // Malformed or oversized input ends the connection: what follows
        // cannot be framed.
        // Noted before it is sent, so a client that has its answer finds it
        // in the log.
        server_.Answered(request, refusal);
        Answer(request, LoopbackAnswer(refusal, Reason(refusal)).Close());
        DrainBeforeClose();
      }
      return;
    }
    // Recorded before the handler runs, so a request whose answer is delayed or hangs is already
    // noted.
    server_.Record(request);
    const LoopbackAnswer answer = server_.FindHandler(request.path)(request);
    server_.Answered(request, answer.status);
    const bool kept = Answer(request, answer);
    if (!kept || close_after) {
      return;
    }
  }
}

// Leaves the connection reusable only when it returns true: the request is then complete and its
// bytes have left buffer_. On false, a nonzero refusal is the status to answer with.
bool LoopbackHttpServer::Connection::ReadRequest(RecordedRequest& request, bool& close_after, int& refusal) {
  const LoopbackHttpServerSettings& settings = server_.settings_;
  std::size_t head_end = std::string::npos;
  std::size_t searched = 0;
  while ((head_end = buffer_.find("\r\n\r\n", searched)) == std::string::npos) {
    if (!MayStartRequestLine(buffer_)) {
      refusal = 400;
      return false;
    }
    if (buffer_.size() > settings.max_head_bytes) {
      refusal = 431;
      return false;
    }
    // The four-byte terminator may be split between reads, so the last three bytes are searched
    // again. With 100 bytes ending in "\r\n\r", the next search starts at 97 and finds it once
    // "\n" arrives.
    searched = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
    if (!ReadMore()) {
      return false;
    }
  }
  // Checked again because one read can bring both the terminator and more bytes than the limit
  // allows, which ends the loop before its own check.
  if (head_end > settings.max_head_bytes) {
    refusal = 431;
    return false;
  }
  auto head = ParseRequestHead(std::string_view(buffer_.data(), head_end));
  if (!head) {
    refusal = 400;
    return false;
  }
  request = std::move(head->request);
  request.connection = index_;
  if (head->body_length > settings.max_body_bytes) {
    refusal = 413;
    return false;
  }
  const auto body_length = static_cast<std::size_t>(head->body_length);
  // Sent only after the size limit is passed, so a client that waits for it does not send a body
  // that would be refused.
  if (head->expect_continue && !WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) {
    return false;
  }
  const std::size_t body_start = head_end + 4;
  while (buffer_.size() < body_start + body_length) {
    if (!ReadMore()) {
      return false;
    }
  }
  request.body = buffer_.substr(body_start, body_length);
  // With head_end 50 and a 10-byte body, the body starts at 54 and 64 bytes are removed. Anything
  // after them belongs to the client's next request.
  buffer_.erase(0, body_start + body_length);
  close_after = head->close;
  return true;
}

// Returns whether the connection can carry another request; false also covers a failed write or a
// stop during a pause.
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
    // A raw line goes out as given, with no colon or value, which lets a test send a broken
    // header.
    if (std::find(answer.raw_lines.begin(), answer.raw_lines.end(), i) != answer.raw_lines.end()) {
      head.append(name).append("\r\n");
      continue;
    }
    has_length = has_length || SameHeaderName(name, "Content-Length");
    head.append(name).append(": ").append(value).append("\r\n");
  }
  if (answer.gzip) {
    head.append("Content-Encoding: gzip\r\n");
  }
  if (answer.chunk_size > 0) {
    head.append("Transfer-Encoding: chunked\r\n");
  } else if (!has_length) {
    // The length covers all repeats: a 5-byte body repeated 3 times announces 15. An
    // announced_length replaces this figure without changing what is sent.
    const std::uint64_t length = answer.announced_length.value_or(body.size() * answer.repeat);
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
      for (std::uint64_t round = 0; round < answer.repeat; ++round) {
        // A 10-byte body with chunk_size 4 goes out as chunks of 4, 4 and 2. No piece is ever
        // empty, which matters because a zero-size chunk ends the body.
        for (std::size_t offset = 0; offset < body.size(); offset += answer.chunk_size) {
          const std::string_view piece = std::string_view(body).substr(offset, answer.chunk_size);
          char size[32];
          // Chunk sizes are hexadecimal, so 26 bytes are announced as "1a".
          const auto end = std::to_chars(size, size + sizeof(size), piece.size(), 16).ptr;
          if (!WriteAll(std::string_view(size, static_cast<std::size_t>(end - size))) || !WriteAll("\r\n") ||
              !WriteAll(piece) || !WriteAll("\r\n")) {
            return false;
          }
        }
      }
      if (!WriteAll("0\r\n\r\n")) {
        return false;
      }
    } else {
      for (std::uint64_t round = 0; round < answer.repeat; ++round) {
        if (!WriteAll(body)) {
          return false;
        }
      }
    }
  }
  // An announced length may differ from the bytes sent, and the client could then not tell where
  // the next response starts, so the connection is not reused.
  return !answer.close && !answer.announced_length;
}

void LoopbackHttpServer::Connection::DrainBeforeClose() {
  // Closing with unread input makes the kernel reset the connection, which
  // can destroy the answer before the client reads it. So the sending side
  // is closed first and what the client still sends is read and dropped, up
  // to a bound and for a short while.
  ::shutdown(fd_, SHUT_WR);
  constexpr std::size_t kMaxDrained = 1024 * 1024;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  std::size_t drained = 0;
  char chunk[16384];
  while (drained < kMaxDrained) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return;
    }
    pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // Each wait gets only the time left, so a client that keeps sending cannot stretch the
    // one-second limit.
    if (::poll(waits, 2, static_cast<int>(left.count())) <= 0 || (waits[1].revents & POLLIN) != 0) {
      return;
    }
    const ssize_t count = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (count <= 0 && !(count < 0 && (errno == EAGAIN || errno == EINTR))) {
      return;
    }
    drained += count > 0 ? static_cast<std::size_t>(count) : 0;
  }
}

// Tries recv first and polls only when nothing is there. This relies on a non-blocking fd_: a
// blocking recv would notice neither the stop signal nor the idle limit. The limit starts anew at
// each wait, so it bounds silence and not the length of a whole request.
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
    if (::poll(waits, 2, idle_ms_) <= 0 || (waits[1].revents & POLLIN) != 0) {
      return false;
    }
  }
}

bool LoopbackHttpServer::Connection::WriteAll(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the test process. send may take only part of the data, so the loop goes on with
    // the rest.
    const ssize_t count = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (count > 0) {
      data.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
    pollfd waits[2] = {{fd_, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(waits, 2, idle_ms_) <= 0 || (waits[1].revents & POLLIN) != 0) {
      return false;
    }
  }
  return true;
}

bool LoopbackHttpServer::Connection::Pause(std::chrono::milliseconds duration) {
  pollfd wait = {stop_fd_, POLLIN, 0};
  // Only a full timeout returns 0. A stop signal or a poll error gives false, and the caller drops
  // the answer.
  return ::poll(&wait, 1, static_cast<int>(duration.count())) == 0;
}

}  // namespace tesk::test
