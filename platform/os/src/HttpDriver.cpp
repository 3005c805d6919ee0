#include "platform/os/src/HttpDriver.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/core/thread/OutOfMemory.h"

namespace tesk::os {
namespace {

// Caps the header block of one answer; libcurl bounds single lines only.
constexpr std::size_t kMaxHeaderBlock = 1024 * 1024;
// The longest the thread sleeps when no time-out is due sooner.
constexpr long kIdleWaitMs = 1000;
// Easy handles of closed requests kept for new ones.
constexpr std::size_t kMaxSpareHandles = 64;
// Idle connections the session keeps for reuse. Without a limit of its own
// libcurl keeps four per transfer still running, so a burst that ends
// closes connections the next burst opens again.
constexpr long kMaxPooledConnections = 64;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The value of the first header line named `name` in `block`, trimmed.
std::string_view FindHeader(std::string_view block, std::string_view name) {
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithIgnoreCase(line, name)) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      return value;
    }
  }
  return {};
}

// Whether the answer whose header block just ended redirects from https to
// http, which is never followed.
bool IsDowngradingRedirect(HttpRequest* request) {
  long status = 0;
  curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 300 && status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
    return false;
  }
  const char* current = nullptr;
  curl_easy_getinfo(request->easy, CURLINFO_EFFECTIVE_URL, &current);
  return current != nullptr && StartsWithIgnoreCase(current, "https://") &&
         StartsWithIgnoreCase(FindHeader(request->raw_headers, "location"), "http://");
}

}  // namespace

HttpSession::Driver::Driver(std::string agent, StatusCallback callback, TurnCallback turn_callback)
    : agent_(std::move(agent)), callback_(std::move(callback)), turn_callback_(std::move(turn_callback)) {
  // A closed request's handle is kept without allocating.
  spare_handles_.reserve(kMaxSpareHandles);
}

HttpSession::Driver::~Driver() {
  // The thread has ended: whatever is left is freed here, silently.
  for (auto& [raw, request] : owned_) {
    if (request->added) {
      curl_multi_remove_handle(multi_, request->easy);
    }
  }
  owned_.clear();
  for (CURL* easy : spare_handles_) {
    curl_easy_cleanup(easy);
  }
  spare_handles_.clear();
  if (multi_ != nullptr) {
    curl_multi_cleanup(multi_);
  }
}

int HttpSession::Driver::Start(int& system_error) {
  system_error = 0;
  errno = 0;
  multi_ = curl_multi_init();
  if (multi_ == nullptr) {
    // The multi handle's wake-up descriptors may be what could not be had.
    system_error = errno;
    return CURLE_OUT_OF_MEMORY;
  }
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxPooledConnections);
  try {
    thread_ = std::thread([self = shared_from_this()] {
      try {
        self->Run();
      } catch (const std::bad_alloc&) {
        ::tesk::thread::NoteOutOfMemory();
        thread::EndProcessOutOfMemory(kThreadName);
      }
    });
  } catch (const std::system_error& failure) {
    system_error = failure.code().value();
    return CURLE_FAILED_INIT;
  }
  return CURLE_OK;
}

void HttpSession::Driver::Stop() {
  // Only the first call stops the thread; a later one, even from inside a
  // notification while the first is waiting, returns at once.
  if (stop_called_.exchange(true)) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_release);
  }
  if (!thread_.joinable()) {
    return;
  }
  if (IsDriverThread()) {
    // Inside a notification: the thread ends once it returns, and owns a
    // reference to this driver until then.
    thread_.detach();
    return;
  }
  Wake();
  thread_.join();
}

bool HttpSession::Driver::TakeWaiting() {
  const bool waiting = waiting_;
  waiting_ = false;
  return waiting;
}

int HttpSession::Driver::Send(HttpRequest* request) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsStopping()) {
      return CURLE_FAILED_INIT;
    }
    // Out of memory here leaves the request the caller's, unsent, as it was.
    const auto entry = owned_.try_emplace(request).first;
    try {
      starts_.push_back(request);
    } catch (...) {
      owned_.erase(entry);
      throw;
    }
    entry->second.reset(request);
    request->sent = true;
    wake = TakeWaiting();
  }
  if (wake) {
    Wake();
  }
  return CURLE_OK;
}

void HttpSession::Driver::Close(HttpRequest* request, bool report_here) {
  bool wake = false;
  std::unique_ptr<HttpRequest> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!request->sent) {
      delete request;
      return;
    }
    // Once the session stops, a sent request is freed with the driver.
    if (IsStopping() || request->close_queued) {
      return;
    }
    request->close_queued = true;
    if (auto found = owned_.find(request); report_here && request->ended && found != owned_.end()) {
      ended = std::move(found->second);
      owned_.erase(found);
    } else {
      request->next_close = closes_;
      closes_ = request;
      wake = TakeWaiting();
    }
  }
  if (ended) {
    // Nothing is left for the session's thread to do with it: out of the
    // multi handle, its end reported. Closing here spares that thread a
    // turn and frees the request's slot before the caller goes on.
    Notify(ended.get(), HttpNotification::kHandleClosing);
    Recycle(*ended);
    return;
  }
  if (wake) {
    Wake();
  }
}

void HttpSession::Driver::MarkEnded(HttpRequest* request) {
  std::lock_guard<std::mutex> lock(mutex_);
  request->ended = true;
}

void HttpSession::Driver::Wake() { curl_multi_wakeup(multi_); }

CURL* HttpSession::Driver::TakeEasyHandle() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_handles_.empty()) {
      CURL* easy = spare_handles_.back();
      spare_handles_.pop_back();
      return easy;
    }
  }
  return curl_easy_init();
}

void HttpSession::Driver::Recycle(HttpRequest& request) {
  if (request.easy == nullptr || request.added) {
    return;
  }
  // Every option goes back to libcurl's default; the connections, which the
  // multi handle keeps, stay.
  curl_easy_reset(request.easy);
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_handles_.size() < kMaxSpareHandles) {
    spare_handles_.push_back(request.easy);
    request.easy = nullptr;
  }
}

void HttpSession::Driver::Run() {
  thread_id_.store(std::this_thread::get_id());
  std::vector<HttpRequest*> starts;
  while (!IsStopping()) {
    starts.clear();
    HttpRequest* closes = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      starts.swap(starts_);
      closes = std::exchange(closes_, nullptr);
    }
    // A request's start was queued before its close: starts go first, then
    // the closes in the order they came.
    for (HttpRequest* request : starts) {
      if (IsStopping()) {
        break;
      }
      DoStart(request);
    }
    HttpRequest* in_order = nullptr;
    while (closes != nullptr) {
      HttpRequest* next = std::exchange(closes->next_close, in_order);
      in_order = std::exchange(closes, next);
    }
    while (in_order != nullptr && !IsStopping()) {
      HttpRequest* request = std::exchange(in_order, in_order->next_close);
      request->next_close = nullptr;
      DoClose(request);
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    ReadMessages();
    const long wait_ms = CheckTimeouts();
    if (IsStopping()) {
      break;
    }
    if (turn_callback_) {
      try {
        turn_callback_();
      } catch (const std::bad_alloc&) {
        ::tesk::thread::NoteOutOfMemory();
        thread::EndProcessOutOfMemory(kThreadName);
      } catch (...) {
        // Nothing may end this thread; the owner reports its own faults.
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!starts_.empty() || closes_ != nullptr) {
        continue;
      }
      waiting_ = true;
    }
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = false;
  }
  for (HttpRequest* request : active_) {
    Detach(request);
  }
  active_.clear();
}

void HttpSession::Driver::DoStart(HttpRequest* request) {
  request->want = HttpRequest::Want::kSendComplete;
  request->last_progress_ms = NowMs();
  if (curl_multi_add_handle(multi_, request->easy) != CURLM_OK) {
    Finish(request, CURLE_OUT_OF_MEMORY);
    return;
  }
  request->added = true;
  active_.push_back(request);
}

void HttpSession::Driver::DoClose(HttpRequest* request) {
  Detach(request);
  active_.erase(std::remove(active_.begin(), active_.end(), request), active_.end());
  if (!request->finished) {
    request->finished = true;
    if (request->want != HttpRequest::Want::kNothing) {
      request->want = HttpRequest::Want::kNothing;
      Notify(request, HttpNotification::kRequestError, {nullptr, 0, CURLE_ABORTED_BY_CALLBACK});
    }
  }
  Notify(request, HttpNotification::kHandleClosing);
  std::unique_ptr<HttpRequest> owned;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = owned_.find(request); found != owned_.end()) {
      owned = std::move(found->second);
      owned_.erase(found);
    }
  }
  if (owned) {
    Recycle(*owned);
  }
}

void HttpSession::Driver::Detach(HttpRequest* request) {
  if (request->added) {
    curl_multi_remove_handle(multi_, request->easy);
    request->added = false;
  }
}

void HttpSession::Driver::ReadMessages() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) {
      continue;
    }
    HttpRequest* request = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
    const CURLcode code = message->data.result;
    if (request == nullptr) {
      continue;
    }
    // Out of the multi handle at once, so a finished connection goes back
    // to the pool; the handle itself lives until it is closed.
    Detach(request);
    active_.erase(std::remove(active_.begin(), active_.end(), request), active_.end());
    Finish(request, code);
    MarkEnded(request);
  }
}

long HttpSession::Driver::CheckTimeouts() {
  long wait_ms = kIdleWaitMs;
  const std::int64_t now = NowMs();
  // The requests that timed out are gathered first and failed after the
  // walk: failing one reports it, and the list must not change under the
  // walk. Most turns gather none and allocate nothing.
  std::vector<HttpRequest*> expired;
  for (HttpRequest* request : active_) {
    if (request->abandoned || !request->connected || request->transfer_timeout_ms <= 0) {
      continue;
    }
    const std::int64_t deadline = request->last_progress_ms + request->transfer_timeout_ms;
    if (now >= deadline) {
      expired.push_back(request);
    } else {
      wait_ms = std::min<long>(wait_ms, static_cast<long>(deadline - now));
    }
  }
  for (HttpRequest* request : expired) {
    Detach(request);
    active_.erase(std::remove(active_.begin(), active_.end(), request), active_.end());
    Finish(request, CURLE_OPERATION_TIMEDOUT);
    MarkEnded(request);
  }
  return std::max<long>(wait_ms, 1);
}

void HttpSession::Driver::Finish(HttpRequest* request, CURLcode code) {
  if (request->finished) {
    return;
  }
  request->finished = true;
  if (code == CURLE_WRITE_ERROR && request->redirect_refused) {
    // libcurl's own code for a redirect it will not follow.
    code = CURLE_TOO_MANY_REDIRECTS;
  } else if (code == CURLE_WRITE_ERROR && request->out_of_memory) {
    code = CURLE_OUT_OF_MEMORY;
  }
  // A body that ends before its announced length is still the end of the
  // body; the owner compares the lengths.
  if (code == CURLE_OK || code == CURLE_PARTIAL_FILE) {
    DeliverHeaders(request);
    if (request->want == HttpRequest::Want::kData) {
      request->want = HttpRequest::Want::kNothing;
      Notify(request, HttpNotification::kDataAvailable, {nullptr, 0, 0});
    }
    return;
  }
  if (request->want != HttpRequest::Want::kNothing) {
    request->want = HttpRequest::Want::kNothing;
    // A socket refused for want of descriptors fails as "could not connect";
    // the system's reason is what names it.
    const int system_error = code == CURLE_COULDNT_CONNECT ? request->socket_error : 0;
    Notify(request, HttpNotification::kRequestError, {nullptr, 0, code, system_error});
  }
}

void HttpSession::Driver::DeliverHeaders(HttpRequest* request) {
  if (request->headers_delivered) {
    return;
  }
  request->headers_delivered = true;
  if (request->want == HttpRequest::Want::kSendComplete) {
    request->want = HttpRequest::Want::kNothing;
    Notify(request, HttpNotification::kSendRequestComplete);
  }
  if (request->want == HttpRequest::Want::kResponse) {
    request->want = HttpRequest::Want::kNothing;
    Notify(request, HttpNotification::kHeadersAvailable);
  }
}

void HttpSession::Driver::Notify(HttpRequest* request, HttpNotification notification,
                                 const HttpNotificationInfo& info) {
  if (IsStopping() || !callback_) {
    return;
  }
  try {
    callback_(request, request->context, notification, info);
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    thread::EndProcessOutOfMemory(kThreadName);
  } catch (...) {
    // Nothing may unwind through libcurl; the owner reports its own faults.
  }
}

std::size_t HttpSession::Driver::OnHeaderLine(HttpRequest* request, const char* data, std::size_t length) {
  request->last_progress_ms = NowMs();
  if (request->headers_delivered) {
    return length;  // trailers of a chunked body
  }
  const std::string_view line(data, length);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer: an interim one or a redirect came before it.
    request->raw_headers.clear();
  }
  if (request->raw_headers.size() + length > kMaxHeaderBlock) {
    return 0;
  }
  try {
    request->raw_headers.append(line);
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    // Only this answer is lost: it ends as out of memory (see Finish).
    request->out_of_memory = true;
    return 0;
  }
  if ((line == "\r\n" || line == "\n") && IsDowngradingRedirect(request)) {
    request->redirect_refused = true;
    return 0;
  }
  return length;
}

std::size_t HttpSession::Driver::OnBody(HttpRequest* request, const char* data, std::size_t length) {
  request->last_progress_ms = NowMs();
  if (length == 0) {
    return 0;
  }
  DeliverHeaders(request);
  // Bytes nobody asked for stop the transfer (a write error, which reports
  // nothing: nothing is asked for). Pausing would not do: libcurl keeps
  // what it decodes while paused, and one compressed read can expand to
  // many megabytes.
  if (IsStopping() || request->want != HttpRequest::Want::kData) {
    request->abandoned = true;
    return 0;
  }
  request->want = HttpRequest::Want::kNothing;
  Notify(request, HttpNotification::kDataAvailable, {nullptr, length, 0});
  if (IsStopping() || request->want != HttpRequest::Want::kRead) {
    request->abandoned = true;
    return 0;
  }
  request->want = HttpRequest::Want::kNothing;
  Notify(request, HttpNotification::kReadComplete, {reinterpret_cast<const std::uint8_t*>(data), length, 0});
  return length;
}

void HttpSession::Driver::OnProgress(HttpRequest* request, curl_off_t download, curl_off_t upload) {
  if (download != request->seen_download || upload != request->seen_upload) {
    request->seen_download = download;
    request->seen_upload = upload;
    request->last_progress_ms = NowMs();
  }
}

void HttpSession::Driver::OnConnected(HttpRequest* request) {
  request->connected = true;
  request->last_progress_ms = NowMs();
}

}  // namespace tesk::os
