#include "platform/core/http/NetworkCurl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/core/client/HttpUtils.h"
#include "platform/core/http/CurlErrors.h"
#include "platform/core/http/src/NetworkCurlImpl.h"
#include "platform/core/log/Log.h"
#include "platform/core/log/ScopedLogContext.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::http {
namespace {

constexpr const char* kAgentName = "TESK Http Client";
// How the line that ends the process for out of memory names the worker.
constexpr char kWorkerName[] = "The network's worker";
constexpr auto kWorkerWake = std::chrono::milliseconds(30000);
constexpr std::uint64_t kConnectionIdleMs = 300000;
// How long the tear-down waits for the session to report closed requests.
// The session reports each close at once; only a header or data callback
// that blocks its thread can hold it up, and the session's own close ends
// every transfer after this wait anyway.
constexpr auto kSlotDrainLimit = std::chrono::seconds(30);

}  // namespace

std::uint64_t NetworkCurlNowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

NetworkCurl::NetworkCurl(std::size_t max_requests_count) : impl_(std::make_shared<Impl>(max_requests_count)) {
  impl_->Start(this);
}

NetworkCurl::~NetworkCurl() { impl_->TearDown(this); }

SendOutcome NetworkCurl::Send(NetworkRequest request, Payload payload, Callback callback,
                              HeaderCallback header_callback, DataCallback data_callback) {
  return impl_->Send(std::move(request), std::move(payload), std::move(callback), std::move(header_callback),
                     std::move(data_callback));
}

void NetworkCurl::Cancel(RequestId id) { impl_->Cancel(id); }

NetworkCurl::Impl::Impl(std::size_t max_requests_count) : slots_(max_requests_count) {
  // One result per slot ends in a turn: queuing it there then never needs
  // memory, so a request that failed for want of memory is still answered.
  session_completions_.reserve(max_requests_count);
  // The teardown's list of the slots' results, made now: the teardown runs
  // in a destructor, where memory that ran out must not end the process.
  torn_down_.reserve(max_requests_count);
}

void NetworkCurl::Impl::Start(const void* owner) {
  int error = 0;
  int system_error = 0;
  std::weak_ptr<Impl> weak = weak_from_this();
  session_ = os::HttpSession::Open(
      kAgentName,
      [weak](os::HttpRequest* handle, void* context, os::HttpNotification notification,
             const os::HttpNotificationInfo& info) {
        if (const auto self = weak.lock()) {
          self->RequestCallback(handle, context, notification, info);
        }
      },
      [weak] {
        if (const auto self = weak.lock()) {
          self->HandOverCompletions();
        }
      },
      &error, &system_error);
  if (!session_) {
    start_system_error_ = system_error;
    start_failure_ = "the network's session could not start: " +
                     (system_error != 0 ? std::string(std::strerror(system_error)) : CurlErrorToString(error));
    TESK_LOG_ERROR(kNetworkCurlTag, "Open failed %d, %s", error, start_failure_.c_str());
    return;
  }
  try {
    worker_ = std::thread([self = shared_from_this()] {
      try {
        self->Run();
      } catch (const std::bad_alloc&) {
        ::tesk::thread::NoteOutOfMemory();
        thread::EndProcessOutOfMemory(kWorkerName);
      }
    });
  } catch (const std::system_error& failure) {
    // Without the worker no completion would ever be delivered: the session
    // goes too, and every request is refused at once with this reason.
    start_system_error_ = failure.code().value();
    start_failure_ = std::string("the network's worker thread could not start: ") +
                     std::strerror(failure.code().value());
    TESK_LOG_ERROR(kNetworkCurlTag, "Thread creation failed %d, %s", failure.code().value(),
                   start_failure_.c_str());
    session_->Close();
    session_.reset();
    return;
  }
  TESK_LOG(logging::Level::kTrace, kNetworkCurlTag, "Created NetworkCurl with address=%p, handles_count=%zu", owner,
           slots_.size());
}

void NetworkCurl::Impl::Run() {
  while (running_) {
    std::shared_ptr<ResultData> result;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (completion_queue_.empty()) {
        wake_.wait_for(lock, kWorkerWake, [this] { return !completion_queue_.empty() || !running_; });
      }
      // Checked before taking a result: once the tear-down began, what is
      // queued stays for it to complete as offline.
      if (!running_) {
        return;
      }
      if (!completion_queue_.empty()) {
        result = std::move(completion_queue_.front());
        completion_queue_.pop_front();
      }
    }
    if (result) {
      Deliver(*result);
      result.reset();
    }
    if (!running_) {
      return;
    }
    SweepConnections();
  }
}

void NetworkCurl::Impl::Deliver(ResultData& result) {
  if (result.range_offset == 0 && result.status == 206) {
    result.status = 200;
  }
  result.bytes_downloaded += result.content_length != 0 ? result.content_length : result.wire_body_bytes;
  NetworkResponse response;
  response.SetRequestId(result.request_id)
      .SetBytesUploaded(result.bytes_uploaded)
      .SetBytesDownloaded(result.bytes_downloaded);
  if (result.too_large) {
    response.SetStatus(static_cast<std::int32_t>(ErrorCode::kResponseTooLargeError))
        .SetError(ErrorCodeToString(ErrorCode::kResponseTooLargeError) + ": more than " +
                  std::to_string(result.max_response_size) + " bytes");
  } else if (result.completed && !result.failed) {
    response.SetStatus(result.status).SetError(client::GetHttpStatusText(result.status));
  } else if (result.system_error != 0) {
    // What the process ran short of names the failure; the code stays the
    // one of the step that met it.
    response.SetStatus(static_cast<std::int32_t>(CurlErrorToHttpError(result.status)))
        .SetError(CurlErrorToString(result.status) + ": " + std::strerror(result.system_error))
        .SetSystemError(result.system_error);
  } else {
    response.SetStatus(static_cast<std::int32_t>(CurlErrorToHttpError(result.status)))
        .SetError(CurlErrorToString(result.status));
  }
  // The ended request is closed, and its slot freed, before the caller
  // hears of it: a caller that sends its next request from the completion,
  // or as soon as it has seen it, finds the slot free rather than refused.
  // The transfer is over by now, so nothing else about it changes.
  Callback callback;
  os::HttpRequest* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = std::move(result.callback);
    result.callback = nullptr;
    // Once the tear-down began it closes every request itself.
    if (running_ && (result.completed || result.failed)) {
      if (RequestSlot* slot = FindRequestSlot(result.request_id); slot != nullptr && !slot->closed) {
        slot->closed = true;
        handle = slot->request;
        slot->request = nullptr;
      }
    }
  }
  if (handle != nullptr) {
    // A request whose transfer has ended reports kHandleClosing on this
    // thread at once, and that report frees the slot; no lock is held here.
    session_->CloseHandle(handle, true);
  }
  if (callback) {
    logging::ScopedLogContext scope(result.log_context);
    try {
      callback(std::move(response));
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      // The completion was its request's answer, which nobody can give now.
      thread::EndProcessOutOfMemory(kWorkerName);
    } catch (...) {
      ::tesk::thread::HandlingOutOfMemory();
      TESK_LOG_ERROR(kNetworkCurlTag, "Completion callback failed, id=%llu", Id(result.request_id));
    }
    // Destroyed here, outside the lock: it may hold the last reference to
    // the network, whose tear-down then runs on this thread.
    callback = nullptr;
  }
}

void NetworkCurl::Impl::SweepConnections() {
  std::vector<std::shared_ptr<ConnectionData>> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t now = NetworkCurlNowMs();
    for (auto entry = connections_.begin(); entry != connections_.end();) {
      // An entry without a connection has no last-used time to read.
      if (!entry->second || entry->second->last_used.load() + kConnectionIdleMs < now) {
        removed.push_back(std::move(entry->second));
        entry = connections_.erase(entry);
      } else {
        ++entry;
      }
    }
  }
}

void NetworkCurl::Impl::Cancel(RequestId id) {
  TESK_LOG(logging::Level::kTrace, kNetworkCurlTag, "Cancel request with id=%llu", Id(id));
  std::lock_guard<std::mutex> lock(mutex_);
  if (RequestSlot* slot = FindRequestSlot(id)) {
    CloseSlot(*slot);
  }
}

void NetworkCurl::Impl::TearDown(const void* owner) {
  TESK_LOG(logging::Level::kTrace, kNetworkCurlTag, "Destroying NetworkCurl, this=%p", owner);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    for (RequestSlot& slot : slots_) {
      if (slot.in_use) {
        torn_down_.push_back(slot.result);  // within its reserve: no allocation
        CloseSlot(slot);
      }
    }
  }
  wake_.notify_all();
  // On the session's own thread (the last reference dropped inside a header
  // or data callback) nothing can be reported until this returns; closing the
  // session then ends every transfer.
  if (session_ && !session_->IsSessionThread()) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool drained = slot_freed_.wait_for(lock, kSlotDrainLimit, [this] {
      return std::none_of(slots_.begin(), slots_.end(), [](const RequestSlot& slot) { return slot.in_use; });
    });
    if (!drained) {
      TESK_LOG_ERROR(kNetworkCurlTag, "Requests still closing, this=%p", owner);
    }
  }
  if (session_) {
    session_->Close();
  }
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id()) {
      // Dropped inside a completion: the worker holds its own reference and
      // stops as soon as that completion returns.
      worker_.detach();
    } else {
      worker_.join();
    }
  }
  ConnectionTable connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  // The slots' results, then those still queued for the worker, taken one
  // at a time (neither needs memory). Outside the lock: a completion may take
  // other locks or call back in.
  std::size_t next_torn_down = 0;
  for (;;) {
    std::shared_ptr<ResultData> result;
    Callback callback;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_torn_down < torn_down_.size()) {
        result = std::move(torn_down_[next_torn_down++]);
      } else if (!completion_queue_.empty()) {
        result = std::move(completion_queue_.front());
        completion_queue_.pop_front();
      } else {
        break;
      }
      callback = std::move(result->callback);
      result->callback = nullptr;
    }
    if (!callback) {
      continue;
    }
    try {
      NetworkResponse response;
      response.SetRequestId(result->request_id)
          .SetStatus(static_cast<std::int32_t>(ErrorCode::kOfflineError))
          .SetError("Offline: network is deinitialized")
          .SetBytesUploaded(result->bytes_uploaded)
          .SetBytesDownloaded(result->bytes_downloaded);
      logging::ScopedLogContext scope(result->log_context);
      callback(std::move(response));
    } catch (const std::bad_alloc&) {
      // No memory for its answer: the completion is dropped uncalled, and
      // what it serves answers for the work it dropped.
      ::tesk::thread::NoteOutOfMemory();
      TESK_LOG_ERROR(kNetworkCurlTag, "Completion not answered for want of memory, id=%llu", Id(result->request_id));
    } catch (...) {
      TESK_LOG_ERROR(kNetworkCurlTag, "Completion callback failed, id=%llu", Id(result->request_id));
    }
  }
  torn_down_.clear();
}

NetworkCurl::Impl::RequestSlot* NetworkCurl::Impl::AllocateRequestSlot(
    RequestId id, const std::shared_ptr<ConnectionData>& connection, Callback&& callback,
    HeaderCallback&& header_callback, DataCallback&& data_callback, Payload&& payload,
    const NetworkRequest& request) {
  const auto free_slot =
      std::find_if(slots_.begin(), slots_.end(), [](const RequestSlot& slot) { return !slot.in_use; });
  if (free_slot == slots_.end()) {
    return nullptr;
  }
  auto result = std::make_shared<ResultData>();
  result->callback = std::move(callback);
  result->payload = std::move(payload);
  result->request_id = id;
  result->max_response_size = request.GetSettings().GetMaxResponseSize();
  result->log_context = logging::LogContext::GetCurrent();
  RequestSlot& slot = *free_slot;
  slot.connection = connection;
  slot.result = std::move(result);
  slot.body = request.GetBody();
  slot.header_callback = std::move(header_callback);
  slot.data_callback = std::move(data_callback);
  slot.request = nullptr;
  slot.request_id = id;
  slot.is_head = request.GetVerb() == HttpVerb::kHead;
  slot.no_decompression = false;
  slot.closed = false;
  slot.sending = false;
  slot.in_use = true;
  return &slot;
}

void NetworkCurl::Impl::ReleaseRequestSlot(RequestId id) {
  RequestSlot released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RequestSlot* slot = FindRequestSlot(id);
    if (slot == nullptr) {
      return;
    }
    // The handle is forgotten, not closed: release follows its close.
    released = std::move(*slot);
    *slot = RequestSlot();
  }
  slot_freed_.notify_all();
}

void NetworkCurl::Impl::AbandonRequestSlot(RequestId id) {
  Callback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (RequestSlot* slot = FindRequestSlot(id); slot != nullptr && slot->result) {
      callback = std::move(slot->result->callback);
      slot->result->callback = nullptr;
    }
  }
  ReleaseRequestSlot(id);
}

NetworkCurl::Impl::RequestSlot* NetworkCurl::Impl::FindRequestSlot(RequestId id) {
  const auto found = std::find_if(slots_.begin(), slots_.end(),
                                  [id](const RequestSlot& slot) { return slot.in_use && slot.request_id == id; });
  return found == slots_.end() ? nullptr : &*found;
}

void NetworkCurl::Impl::CloseSlot(RequestSlot& slot) {
  if (slot.closed) {
    return;
  }
  slot.closed = true;
  if (slot.request != nullptr && !slot.sending) {
    session_->CloseHandle(slot.request);
    slot.request = nullptr;
  }
}

void NetworkCurl::Impl::CompleteRequest(const std::shared_ptr<ResultData>& result) {
  // The session's thread often ends several requests in one turn. Their
  // results are handed to the worker together, once the session's thread
  // has also marked each of them ended: the worker's close then frees each
  // slot at once instead of handing the close back to the session's thread,
  // and the worker is woken once for all of them.
  if (session_ && session_->IsSessionThread()) {
    session_completions_.push_back(result);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    completion_queue_.push_back(result);
  }
  wake_.notify_one();
}

void NetworkCurl::Impl::HandOverCompletions() {
  if (session_completions_.empty()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& result : session_completions_) {
      completion_queue_.push_back(std::move(result));
    }
  }
  session_completions_.clear();
  wake_.notify_one();
}

}  // namespace tesk::http
