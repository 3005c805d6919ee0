#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <optional>
#include <string_view>

#include "platform/core/http/BuildProxyUrl.h"
#include "platform/core/http/MaskCredentials.h"
#include "platform/core/http/src/NetworkCurlImpl.h"
#include "platform/core/log/Log.h"
#include "platform/core/utils/HeaderUtils.h"
#include "platform/os/HttpUrl.h"

namespace tesk::http {
namespace {

std::atomic<void (*)()> g_send_hand_over_pause{nullptr};

const char* MethodText(HttpVerb verb) {
  switch (verb) {
    case HttpVerb::kPost:
      return "POST";
    case HttpVerb::kHead:
      return "HEAD";
    case HttpVerb::kPut:
      return "PUT";
    case HttpVerb::kDelete:
      return "DELETE";
    case HttpVerb::kPatch:
      return "PATCH";
    case HttpVerb::kOptions:
      return "OPTIONS";
    case HttpVerb::kGet:
    default:
      return "GET";
  }
}

std::string ToLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// One "name: value\r\n" line per header, names in lower case; none when a
// name or value holds CR, LF or NUL, which would end its line early and add
// lines of its own. The body's length is libcurl's to write from the body it
// sends: a line of our own would outlive a redirect that drops the body (a
// POST answered 301 or 302 goes on as a GET), and the target would wait for a
// body that never comes.
std::optional<std::string> BuildHeaderBlock(const Headers& headers) {
  std::string block;
  for (const auto& [name, value] : headers) {
    if (utils::HoldsLineBreakOrNul(name) || utils::HoldsLineBreakOrNul(value)) {
      return std::nullopt;
    }
    std::string lower = ToLower(name);
    if (lower == "content-length") {
      continue;
    }
    block.append(lower).append(": ").append(value).append("\r\n");
  }
  return block;
}

// Once a request is in the session's hands its sender must hear of it
// through the request's own answer: a log line that runs out of memory is
// dropped rather than thrown out of a send that went out.
template <typename Write>
void LogQuietly(Write&& write) noexcept {
  try {
    write();
  } catch (...) {
  }
}

}  // namespace

void SetSendHandOverPause(void (*pause)()) { g_send_hand_over_pause.store(pause); }

SendOutcome NetworkCurl::Impl::Send(NetworkRequest request, Payload payload, Callback callback,
                                    HeaderCallback header_callback, DataCallback data_callback) {
  const RequestId id = next_request_id_.fetch_add(1);
  const std::string& url = request.GetUrl();

  const auto parts = os::CrackUrl(url);
  if (!parts) {
    TESK_LOG_ERROR(kNetworkCurlTag, "CrackUrl failed, url=%s, error=%d", MaskCredentials(url).c_str(), 0);
    return SendOutcome(ErrorCode::kInvalidUrlError);
  }
  if (parts->scheme != "http" && parts->scheme != "https") {
    TESK_LOG_ERROR(kNetworkCurlTag, "Invalid scheme, url=%s", MaskCredentials(url).c_str());
    return SendOutcome(ErrorCode::kIoError);
  }
  const bool secure = parts->scheme == "https";
  const std::optional<std::string> block = BuildHeaderBlock(request.GetHeaders());
  if (!block) {
    // Nothing goes out: without the header the request would not be what its
    // sender meant, and with it the receiver would read lines never meant.
    TESK_LOG_ERROR(kNetworkCurlTag, "Header refused, it holds CR, LF or NUL, url=%s", MaskCredentials(url).c_str());
    return SendOutcome(ErrorCode::kUnknownError);
  }

  RequestSlot* slot = nullptr;
  std::shared_ptr<ConnectionData> connection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string_view key = std::string_view(url).substr(0, parts->path_start);
    if (!start_failure_.empty()) {
      // Refused at once: nothing could ever answer it.
      TESK_LOG_ERROR(kNetworkCurlTag, "Send failed, url=%s, %s", MaskCredentials(url).c_str(),
                     start_failure_.c_str());
      return SendOutcome(ErrorCode::kConnectionError, start_system_error_);
    }
    // Once the tear-down began no request may start.
    if (!running_ || !session_) {
      TESK_LOG_ERROR(kNetworkCurlTag, "Connect failed, url=%s, error=%d", MaskCredentials(url).c_str(), 0);
      return SendOutcome(ErrorCode::kOfflineError);
    }
    auto entry = connections_.find(key);
    if (entry == connections_.end()) {
      const std::uint16_t port = parts->port != 0 ? parts->port : (secure ? 443 : 80);
      auto target = session_->Connect(std::string(key), parts->host, port);
      if (!target) {
        // No entry is left behind: the next send to the key tries again.
        TESK_LOG_ERROR(kNetworkCurlTag, "Connect failed, url=%s, error=%d", MaskCredentials(url).c_str(), 0);
        return SendOutcome(ErrorCode::kOfflineError);
      }
      entry = connections_.emplace(std::string(key), std::make_shared<ConnectionData>(std::move(target))).first;
    }
    connection = entry->second;
    connection->last_used = NetworkCurlNowMs();
    slot = AllocateRequestSlot(id, connection, std::move(callback), std::move(header_callback),
                               std::move(data_callback), std::move(payload), request);
    if (slot == nullptr) {
      TESK_LOG_DEBUG(kNetworkCurlTag, "All handles are in use, url=%s", MaskCredentials(url).c_str());
      return SendOutcome(ErrorCode::kNetworkOverloadError);
    }
  }

  // Until the session holds the request, a throw on the way (out of memory
  // while its handle or headers are made) gives the slot back: left in use,
  // it would hold the tear-down's wait for its whole limit. The caller, not
  // this request, then answers its failure.
  os::HttpRequest* handle = nullptr;
  struct ThrowGuard {
    Impl& impl;
    RequestId id;
    os::HttpRequest*& handle;
    const int in_flight = std::uncaught_exceptions();
    bool armed = true;
    ~ThrowGuard() {
      if (!armed || std::uncaught_exceptions() == in_flight) {
        return;
      }
      if (handle != nullptr) {
        impl.session_->CloseHandle(handle);
      }
      impl.AbandonRequestSlot(id);
    }
  } guard{*this, id, handle};

  const HttpVerb verb = request.GetVerb();
  const auto& body = request.GetBody();
  const bool sends_body = verb != HttpVerb::kGet && verb != HttpVerb::kHead && body && !body->empty();
  const std::uint8_t* body_data = sends_body ? body->data() : nullptr;
  const std::size_t body_length = sends_body ? body->size() : 0;

  int error = 0;
  handle =
      session_->OpenRequest(*connection->connection, MethodText(verb), std::string_view(url).substr(parts->path_start),
                            error);
  if (handle == nullptr) {
    TESK_LOG_ERROR(kNetworkCurlTag, "OpenRequest failed, url=%s, error=%d", MaskCredentials(url).c_str(), error);
    AbandonRequestSlot(id);
    return SendOutcome(ErrorCode::kIoError);
  }
  const NetworkSettings& settings = request.GetSettings();
  session_->SetTimeouts(handle, settings.GetConnectionTimeout(), settings.GetTransferTimeout());

  const NetworkProxySettings& proxy = settings.GetProxySettings();
  if (proxy.GetType() != NetworkProxySettings::Type::kNone) {
    const std::string proxy_url = BuildProxyUrl(proxy);
    if (proxy.GetType() == NetworkProxySettings::Type::kHttps) {
      TESK_LOG_ERROR(kNetworkCurlTag, "Unsupported proxy type, proxy_type=%s", proxy_url.c_str());
      session_->CloseHandle(handle);
      AbandonRequestSlot(id);
      return SendOutcome(ErrorCode::kUnknownError);
    }
    if (const int failed = session_->SetProxy(handle, proxy_url)) {
      TESK_LOG_WARNING(kNetworkCurlTag, "SetProxy failed, url=%s, error=%d", MaskCredentials(url).c_str(), failed);
    }
    if (!proxy.GetUsername().empty() && !proxy.GetPassword().empty()) {
      if (const int failed = session_->SetProxyUsername(handle, proxy.GetUsername())) {
        TESK_LOG_WARNING(kNetworkCurlTag, "SetProxyUsername failed, url=%s, error=%d", MaskCredentials(url).c_str(),
                         failed);
      }
      if (const int failed = session_->SetProxyPassword(handle, proxy.GetPassword())) {
        TESK_LOG_WARNING(kNetworkCurlTag, "SetProxyPassword failed, url=%s, error=%d", MaskCredentials(url).c_str(),
                         failed);
      }
    }
  }

  const bool no_decompression = session_->EnableDecompression(handle) != 0;
  if (const int failed = session_->AddRequestHeaders(handle, *block)) {
    TESK_LOG_ERROR(kNetworkCurlTag, "AddRequestHeaders failed, url=%s, error=%d", MaskCredentials(url).c_str(),
                   failed);
    session_->CloseHandle(handle);
    AbandonRequestSlot(id);
    return SendOutcome(ErrorCode::kUnknownError);
  }
  {
    // Everything the session's thread reads is in place before it can start,
    // the handle too: a request that ends before SendRequest returns is
    // closed by its delivery, and its slot is free before its caller hears
    // of it.
    std::lock_guard<std::mutex> lock(mutex_);
    slot->no_decompression = no_decompression;
    slot->result->bytes_uploaded += block->size() + body_length;
    slot->request = handle;
    slot->sending = true;
  }
  const int send_failed = session_->SendRequest(handle, body_data, body_length, slot);
  guard.armed = false;
  if (send_failed != 0) {
    session_->CloseHandle(handle);
    AbandonRequestSlot(id);
    LogQuietly([&] {
      TESK_LOG_ERROR(kNetworkCurlTag, "SendRequest failed, url=%s, error=%d", MaskCredentials(url).c_str(),
                     send_failed);
    });
    return SendOutcome(ErrorCode::kIoError);
  }
  if (const auto pause = g_send_hand_over_pause.load()) {
    pause();
  }
  bool close_here = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Gone when its delivery closed it and the slot was freed meanwhile.
    if (RequestSlot* sent = FindRequestSlot(id)) {
      sent->sending = false;
      if ((sent->closed || !running_) && sent->request != nullptr) {
        // Cancelled, or torn down, while it was being sent.
        sent->closed = true;
        sent->request = nullptr;
        close_here = true;
      }
    }
  }
  if (close_here) {
    // Outside the lock: a request that has already ended is closed on this
    // thread, so its slot is free again before this send returns.
    session_->CloseHandle(handle, true);
  }
  LogQuietly(
      [&] { TESK_LOG_DEBUG(kNetworkCurlTag, "Send request, url=%s, id=%llu", MaskCredentials(url).c_str(), Id(id)); });
  return SendOutcome(id);
}

}  // namespace tesk::http
