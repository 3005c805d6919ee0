/*
 * Forms the caller's side of an HTTP session over libcurl: it sets up requests and hands them to a
 * driver whose own thread runs the transfers. A request goes from OpenRequest through the optional
 * setters to SendRequest; from then on its state belongs to the driver's thread. The setters write
 * to the easy handle without a lock, so they must come before SendRequest. libcurl calls back
 * through the thunks, which find the request in their user pointer and pass the data to its
 * driver.
 */
#include "platform/os/HttpSession.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <new>
#include <string_view>

#include "platform/core/thread/OutOfMemory.h"
#include "platform/os/src/CurlGlobal.h"
#include "platform/os/src/HttpDriver.h"
#include "platform/os/src/HttpRequest.h"

namespace tesk::os {
namespace {

// libcurl drops idle pooled connections after this long.
constexpr long kMaxIdleConnectionSeconds = 300;
constexpr long kMaxRedirects = 10;
// Four times libcurl's default: a large body then takes a quarter of the
// reads and wake-ups, for 64 KiB per running request.
constexpr long kReceiveBufferBytes = 64 * 1024;

// Nothing may unwind through libcurl: out of memory in a callback ends the
// process as it does anywhere on the driver's thread.
template <typename Call>
auto OnDriverThread(Call call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    thread::EndProcessOutOfMemory(HttpSession::kThreadName);
  }
}

// libcurl compares the returned count with size * count and stops the transfer when they differ,
// so the driver's return value decides whether it goes on.
std::size_t HeaderThunk(char* data, std::size_t size, std::size_t count, void* user) {
  auto* request = static_cast<HttpRequest*>(user);
  return OnDriverThread([&] { return request->driver->OnHeaderLine(request, data, size * count); });
}

std::size_t WriteThunk(char* data, std::size_t size, std::size_t count, void* user) {
  auto* request = static_cast<HttpRequest*>(user);
  return OnDriverThread([&] { return request->driver->OnBody(request, data, size * count); });
}

int ProgressThunk(void* user, curl_off_t, curl_off_t download, curl_off_t, curl_off_t upload) {
  auto* request = static_cast<HttpRequest*>(user);
  return OnDriverThread([&] {
    request->driver->OnProgress(request, download, upload);
    return 0;
  });
}

// libcurl calls this when a connection is ready, new or reused, and before the request goes out on
// it, so a redirect can bring a second call.
int ConnectedThunk(void* user, char*, char*, int, int) {
  auto* request = static_cast<HttpRequest*>(user);
  return OnDriverThread([&] {
    request->driver->OnConnected(request);
    return CURL_PREREQFUNC_OK;
  });
}

// Opens the sockets of a request as libcurl would, keeping the system's
// reason when the process has no descriptor (or buffer, or memory) left for
// one: libcurl then only says it could not connect.
curl_socket_t OpenSocketThunk(void* user, curlsocktype, curl_sockaddr* address) {
  auto* request = static_cast<HttpRequest*>(user);
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket == CURL_SOCKET_BAD) {
    // Read errno before another call can overwrite it. Reasons outside this list, such as
    // EAFNOSUPPORT for an address family the host lacks, are not kept: libcurl may still connect
    // through another address.
    const int reason = errno;
    if (reason == EMFILE || reason == ENFILE || reason == ENOBUFS || reason == ENOMEM) {
      request->socket_error = reason;
    }
  }
  return socket;
}

// The colon must follow the name directly: "accept: text/html" matches "Accept", while
// "Accept-Language: en" does not, its seventh character being '-'. The size test keeps
// line[name.size()] in range.
bool HasHeader(const curl_slist* list, std::string_view name) {
  for (; list != nullptr; list = list->next) {
    const std::string_view line(list->data);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return false;
}

// Sets options in order and keeps the first failure.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* easy) : easy_(easy) {}

  // curl_easy_setopt is variadic, so Value must be the exact type the option expects: 1L and not 1
  // for a flag, curl_off_t for a large size.
  template <typename Value>
  OptionSetter& Set(CURLoption option, Value value) {
    if (result_ == CURLE_OK) {
      result_ = curl_easy_setopt(easy_, option, value);
    }
    return *this;
  }

  int Result() const { return result_; }

 private:
  CURL* easy_;
  CURLcode result_ = CURLE_OK;
};

}  // namespace

std::shared_ptr<HttpSession> HttpSession::Open(std::string agent, StatusCallback callback,
                                               TurnCallback turn_callback, int* error, int* system_error) {
  EnsureCurlGlobalInit();
  auto driver = std::make_shared<Driver>(std::move(agent), std::move(callback), std::move(turn_callback));
  int reason = 0;
  if (const int code = driver->Start(reason); code != CURLE_OK) {
    if (error != nullptr) {
      *error = code;
    }
    if (system_error != nullptr) {
      *system_error = reason;
    }
    return nullptr;
  }
  return std::shared_ptr<HttpSession>(new HttpSession(std::move(driver)));
}

HttpSession::HttpSession(std::shared_ptr<Driver> driver) : driver_(std::move(driver)) {}

HttpSession::~HttpSession() { Close(); }

void HttpSession::Close() { driver_->Stop(); }

bool HttpSession::IsSessionThread() const { return driver_->IsDriverThread(); }

std::shared_ptr<HttpConnection> HttpSession::Connect(std::string origin, std::string host, std::uint16_t port) {
  if (driver_->IsStopping()) {
    return nullptr;
  }
  return std::make_shared<HttpConnection>(std::move(origin), std::move(host), port);
}

// Sets `error` on every path and returns a request the caller owns until it is sent or closed. On
// an early return the unique_ptr destroys the request and its easy handle.
HttpRequest* HttpSession::OpenRequest(const HttpConnection& connection, const std::string& method,
                                      std::string_view object_name, int& error) {
  if (driver_->IsStopping()) {
    error = CURLE_FAILED_INIT;
    return nullptr;
  }
  auto request = std::make_unique<HttpRequest>();
  request->driver = driver_.get();
  request->method = method;
  request->easy = driver_->TakeEasyHandle();
  if (request->easy == nullptr) {
    error = CURLE_OUT_OF_MEMORY;
    return nullptr;
  }
  std::string url;
  url.reserve(connection.Origin().size() + object_name.size());
  // The parts are joined with nothing between them, so an object name such as "/a?b=1" has to
  // bring its own slash. libcurl copies the string, so it need not outlive this function.
  url.append(connection.Origin()).append(object_name);
  OptionSetter options(request->easy);
  // A reused handle arrives with libcurl's defaults, so everything a request relies on is set here
  // each time. NOSIGNAL keeps libcurl from using signals, which would affect the whole process;
  // NOPROGRESS has to be 0 or the progress callback never runs. The request's address is the user
  // pointer throughout, and release() below leaves it unchanged.
  options.Set(CURLOPT_URL, url.c_str())
      .Set(CURLOPT_PRIVATE, request.get())
      .Set(CURLOPT_NOSIGNAL, 1L)
      .Set(CURLOPT_PROTOCOLS_STR, "http,https")
      .Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
      .Set(CURLOPT_FOLLOWLOCATION, 1L)
      .Set(CURLOPT_MAXREDIRS, kMaxRedirects)
      .Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS))
      .Set(CURLOPT_USERAGENT, driver_->Agent().c_str())
      // An empty proxy ignores the proxy variables of the environment; a
      // request names its proxy itself.
      .Set(CURLOPT_PROXY, "")
      .Set(CURLOPT_MAXAGE_CONN, kMaxIdleConnectionSeconds)
      .Set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes)
      .Set(CURLOPT_HEADERFUNCTION, &HeaderThunk)
      .Set(CURLOPT_HEADERDATA, request.get())
      .Set(CURLOPT_WRITEFUNCTION, &WriteThunk)
      .Set(CURLOPT_WRITEDATA, request.get())
      .Set(CURLOPT_NOPROGRESS, 0L)
      .Set(CURLOPT_XFERINFOFUNCTION, &ProgressThunk)
      .Set(CURLOPT_XFERINFODATA, request.get())
      .Set(CURLOPT_PREREQFUNCTION, &ConnectedThunk)
      .Set(CURLOPT_PREREQDATA, request.get())
      .Set(CURLOPT_OPENSOCKETFUNCTION, &OpenSocketThunk)
      .Set(CURLOPT_OPENSOCKETDATA, request.get());
  if (options.Result() != CURLE_OK) {
    error = options.Result();
    return nullptr;
  }
  error = CURLE_OK;
  return request.release();
}

int HttpSession::SetTimeouts(HttpRequest* request, std::int64_t connect_ms, std::int64_t transfer_ms) {
  // A transfer limit of 0 or less is stored as 0. A connect limit of 0 or less changes nothing, so
  // passing 0 after 5000 keeps the 5000.
  request->transfer_timeout_ms = transfer_ms > 0 ? transfer_ms : 0;
  if (connect_ms > 0) {
    return curl_easy_setopt(request->easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms));
  }
  return CURLE_OK;
}

int HttpSession::SetProxy(HttpRequest* request, const std::string& proxy_url) {
  return curl_easy_setopt(request->easy, CURLOPT_PROXY, proxy_url.c_str());
}

int HttpSession::SetProxyUsername(HttpRequest* request, const std::string& username) {
  return curl_easy_setopt(request->easy, CURLOPT_PROXYUSERNAME, username.c_str());
}

int HttpSession::SetProxyPassword(HttpRequest* request, const std::string& password) {
  return curl_easy_setopt(request->easy, CURLOPT_PROXYPASSWORD, password.c_str());
}

int HttpSession::EnableDecompression(HttpRequest* request) {
  // "" offers every encoding this libcurl decodes, gzip and deflate among them.
  return curl_easy_setopt(request->easy, CURLOPT_ACCEPT_ENCODING, "");
}

// Takes lines of "Name: value", each ended by CRLF, the last one included. A malformed block adds
// nothing, but running out of memory part way leaves the lines added so far.
int HttpSession::AddRequestHeaders(HttpRequest* request, const std::string& block) {
  // The whole block is checked before any line is added.
  for (std::string_view rest(block); !rest.empty();) {
    const std::size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) {
      return CURLE_BAD_FUNCTION_ARGUMENT;
    }
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    const std::size_t colon = line.find(':');
    // An empty line has no colon and is refused as well. A lone CR or LF inside a line, as in "A:
    // 1\nB: 2", would put a second header on the wire.
    if (colon == 0 || colon == std::string_view::npos || line.find_first_of("\r\n") != std::string_view::npos) {
      return CURLE_BAD_FUNCTION_ARGUMENT;
    }
  }
  std::string text;
  for (std::string_view rest(block); !rest.empty();) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    const std::size_t colon = line.find(':');
    // libcurl sends "name:" as a removal and "name;" as an empty header.
    if (line.find_first_not_of(" \t", colon + 1) == std::string_view::npos) {
      text.assign(line.substr(0, colon)).push_back(';');
    } else {
      text.assign(line);
    }
    curl_slist* appended = curl_slist_append(request->headers, text.c_str());
    if (appended == nullptr) {
      return CURLE_OUT_OF_MEMORY;
    }
    request->headers = appended;
  }
  return CURLE_OK;
}

// libcurl is given the body's address and makes no copy, so the caller keeps the body alive until
// the transfer is over.
int HttpSession::SendRequest(HttpRequest* request, const std::uint8_t* body, std::uint64_t length,
                             void* context) {
  static const std::uint8_t kNoBody = 0;
  OptionSetter options(request->easy);
  // A null POSTFIELDS would make libcurl ask a read callback for the body, so an empty body points
  // at a static byte and is sent with size 0.
  const auto* bytes = reinterpret_cast<const char*>(length > 0 ? body : &kNoBody);
  const auto size = static_cast<curl_off_t>(length);
  if (request->method == "GET") {
    options.Set(CURLOPT_HTTPGET, 1L);
  } else if (request->method == "HEAD") {
    options.Set(CURLOPT_NOBODY, 1L);
  } else if (request->method == "POST") {
    options.Set(CURLOPT_POSTFIELDS, bytes).Set(CURLOPT_POSTFIELDSIZE_LARGE, size);
  } else {
    if (length > 0) {
      options.Set(CURLOPT_POSTFIELDS, bytes).Set(CURLOPT_POSTFIELDSIZE_LARGE, size);
    }
    // CUSTOMREQUEST changes only the verb. A PUT of 3 bytes is set up as a POST of 3 bytes and
    // renamed; a DELETE without a body is a renamed GET.
    options.Set(CURLOPT_CUSTOMREQUEST, request->method.c_str());
  }
  // Only the caller's headers go out: libcurl's own Accept, Expect and
  // form Content-Type are suppressed unless the caller set them.
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!HasHeader(request->headers, name)) {
      curl_slist* appended = curl_slist_append(request->headers, (std::string(name) + ":").c_str());
      if (appended == nullptr) {
        return CURLE_OUT_OF_MEMORY;
      }
      request->headers = appended;
    }
  }
  // libcurl keeps the list's address and copies nothing, so the list stays with the request, whose
  // destructor cleans up the handle before freeing it.
  options.Set(CURLOPT_HTTPHEADER, request->headers);
  if (options.Result() != CURLE_OK) {
    return options.Result();
  }
  // Set before Send, because the driver's thread may use the request as soon as it is queued.
  request->context = context;
  return driver_->Send(request);
}

namespace {

// One step may be outstanding at a time: ReadData while QueryDataAvailable is unanswered fails and
// leaves the earlier step in place. `want` has no lock, so these calls belong on the session's
// thread.
int AskFor(HttpRequest* request, HttpRequest::Want step) {
  // An abandoned transfer was stopped; it is only ever closed.
  if (request->want != HttpRequest::Want::kNothing || request->abandoned) {
    return CURLE_BAD_FUNCTION_ARGUMENT;
  }
  request->want = step;
  return CURLE_OK;
}

}  // namespace

int HttpSession::ReceiveResponse(HttpRequest* request) { return AskFor(request, HttpRequest::Want::kResponse); }

int HttpSession::QueryDataAvailable(HttpRequest* request) { return AskFor(request, HttpRequest::Want::kData); }

int HttpSession::ReadData(HttpRequest* request) { return AskFor(request, HttpRequest::Want::kRead); }

const std::string& HttpSession::QueryRawHeaders(const HttpRequest* request) const { return request->raw_headers; }

std::uint64_t HttpSession::QueryBodyBytesReceived(const HttpRequest* request) const {
  curl_off_t bytes = 0;
  curl_easy_getinfo(request->easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
  return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

// With `report_here` an ended request may be gone on return, so the pointer must not be used
// afterwards. Null is ignored.
void HttpSession::CloseHandle(HttpRequest* request, bool report_here) {
  if (request != nullptr) {
    driver_->Close(request, report_here);
  }
}

}  // namespace tesk::os
