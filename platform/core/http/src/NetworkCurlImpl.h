#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/http/NetworkCurl.h"
#include "platform/core/log/LogContext.h"
#include "platform/os/HttpSession.h"

namespace tesk::http {

/// Everything a NetworkCurl owns. The facade tears it down; the worker thread
/// and each session notification hold a reference while they run, so a
/// network dropped inside one of its own callbacks is freed only after that
/// callback's caller is done with it.
class NetworkCurl::Impl : public std::enable_shared_from_this<NetworkCurl::Impl> {
 public:
  /// One open connection target, shared by the table and the slots using it.
  struct ConnectionData {
    explicit ConnectionData(std::shared_ptr<os::HttpConnection> target) : connection(std::move(target)) {}

    std::shared_ptr<os::HttpConnection> connection;
    /// Steady-clock milliseconds of the last start or notification.
    std::atomic<std::uint64_t> last_used{0};
  };

  /// The outcome of one started request, shared by its slot, the completion
  /// queue and the worker.
  struct ResultData {
    /// Taken out under the lock when called, so it runs at most once.
    Callback callback;
    Payload payload;
    std::uint64_t content_length = 0;
    /// Decoded body bytes handed over so far.
    std::uint64_t bytes_received = 0;
    /// Body bytes as they came over the wire, before decoding.
    std::uint64_t wire_body_bytes = 0;
    std::uint64_t range_offset = 0;
    /// The request's ceiling on decoded body bytes.
    std::uint64_t max_response_size = 0;
    /// The body passed the ceiling: the request ended there.
    bool too_large = false;
    RequestId request_id = 0;
    /// The HTTP status; after a failure the CURLcode.
    std::int32_t status = -1;
    /// After a failure: the system's errno when this process ran short of
    /// something (no descriptor for a socket), else 0.
    int system_error = 0;
    bool completed = false;
    bool failed = false;
    std::uint64_t bytes_uploaded = 0;
    std::uint64_t bytes_downloaded = 0;
    logging::LogContext::Ptr log_context;
  };

  struct RequestSlot {
    std::shared_ptr<ConnectionData> connection;
    std::shared_ptr<ResultData> result;
    /// Kept alive while the session sends it.
    NetworkRequest::RequestBodyType body;
    HeaderCallback header_callback;
    DataCallback data_callback;
    /// Set just before the request is handed to the session.
    os::HttpRequest* request = nullptr;
    /// Send is handing the request to the session: the handle may still be
    /// unsent, so a cancel only marks the slot closed and Send closes it.
    bool sending = false;
    RequestId request_id = 0;
    bool is_head = false;
    bool no_decompression = false;
    bool in_use = false;
    /// The request was closed (cancel, tear-down or delivery); one closed
    /// while it was being sent is closed by Send once the session took it.
    bool closed = false;
  };

  explicit Impl(std::size_t max_requests_count);

  /// Opens the session and starts the worker; logs what fails.
  void Start(const void* owner);
  void TearDown(const void* owner);

  SendOutcome Send(NetworkRequest request, Payload payload, Callback callback, HeaderCallback header_callback,
                   DataCallback data_callback);
  void Cancel(RequestId id);

 private:
  // The worker.
  void Run();
  void Deliver(ResultData& result);
  void SweepConnections();

  // The session's notifications.
  void RequestCallback(os::HttpRequest* handle, void* context, os::HttpNotification notification,
                       const os::HttpNotificationInfo& info);
  void OnHeadersAvailable(RequestSlot& slot, os::HttpRequest* handle, const std::shared_ptr<ResultData>& result);
  void OnDataAvailable(RequestSlot& slot, os::HttpRequest* handle, const std::shared_ptr<ResultData>& result,
                       std::uint64_t available);
  void OnReadComplete(RequestSlot& slot, os::HttpRequest* handle, const std::shared_ptr<ResultData>& result,
                      const std::uint8_t* data, std::uint64_t count);
  /// Asks the session for more body bytes; fails the request when it cannot.
  void AskForData(os::HttpRequest* handle, const std::shared_ptr<ResultData>& result);
  /// Fails the request whose headers or body (`what`) the caller could not
  /// keep for want of memory: it completes as "Out of memory", and the
  /// process goes on.
  void FailOutOfMemory(os::HttpRequest* handle, const std::shared_ptr<ResultData>& result, const char* what);
  /// Records the wire byte count and queues the result.
  void Complete(os::HttpRequest* handle, const std::shared_ptr<ResultData>& result);

  // Slots. The caller holds the lock where noted.
  RequestSlot* AllocateRequestSlot(RequestId id, const std::shared_ptr<ConnectionData>& connection,
                                   Callback&& callback, HeaderCallback&& header_callback,
                                   DataCallback&& data_callback, Payload&& payload, const NetworkRequest& request);
  /// Frees the slot; its callbacks are destroyed outside the lock.
  void ReleaseRequestSlot(RequestId id);
  /// Frees a slot whose request never started: it gets no completion.
  void AbandonRequestSlot(RequestId id);
  RequestSlot* FindRequestSlot(RequestId id);  // lock held
  void CloseSlot(RequestSlot& slot);           // lock held
  /// Queues the result for the worker. On the session's thread the result
  /// waits in `session_completions_` until the end of the session's turn, or
  /// until the session's thread next runs caller code, whichever comes first
  /// (HandOverCompletions); elsewhere it is queued and the worker woken at
  /// once.
  void CompleteRequest(const std::shared_ptr<ResultData>& result);
  /// On the session's thread: moves the results it completed into the
  /// completion queue, in order, and wakes the worker.
  void HandOverCompletions();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable slot_freed_;
  /// By connection key; looked up with a view of the URL's text.
  using ConnectionTable = std::map<std::string, std::shared_ptr<ConnectionData>, std::less<>>;

  ConnectionTable connections_;
  std::vector<RequestSlot> slots_;
  std::deque<std::shared_ptr<ResultData>> completion_queue_;
  std::atomic<bool> running_{true};
  /// Results completed on the session's thread and not yet handed over;
  /// only that thread touches it.
  std::vector<std::shared_ptr<ResultData>> session_completions_;
  /// The results of the slots the teardown closed, reserved for every slot
  /// when this is made.
  std::vector<std::shared_ptr<ResultData>> torn_down_;
  std::shared_ptr<os::HttpSession> session_;
  std::thread worker_;
  /// Why the session or the worker could not start, with the system's
  /// reason; empty when both run. Written only by Start.
  std::string start_failure_;
  /// The system's error behind start_failure_, when there is one.
  int start_system_error_ = 0;
  std::atomic<RequestId> next_request_id_{1};
};

/// For tests: called by Send after the session took the request and before
/// Send looks at its slot again, to widen that window. Null (none) in use.
void SetSendHandOverPause(void (*pause)());

/// Steady-clock milliseconds.
std::uint64_t NetworkCurlNowMs();

/// The log tag of the network.
inline constexpr const char* kNetworkCurlTag = "Curl";

/// A request id as the log messages print it (`%llu`).
inline unsigned long long Id(RequestId id) { return static_cast<unsigned long long>(id); }

}  // namespace tesk::http
