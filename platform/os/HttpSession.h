#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/HttpConnection.h"
#include "platform/os/HttpNotification.h"

namespace tesk::os {

/// A request handle of an HttpSession. Opaque: only the session reads it.
class HttpRequest;

/// An asynchronous HTTP session over libcurl's multi interface. One thread of
/// the session drives every transfer and reports each step of a request
/// through the status callback; the other operations queue their work for
/// that thread and wake it, so only it ever touches the multi handle.
///
/// A request is opened, given its options and headers, and sent. From then on
/// the status callback receives its notifications on the session's thread,
/// and the operations marked "notification only" may be called from inside
/// them to ask for the next step. CloseHandle ends a request at any time; its
/// last notification is kHandleClosing, after which the handle is gone.
///
/// Errors are libcurl's CURLcode numbers (0 for success).
///
/// A header block that cannot be kept for want of memory stops its
/// transfer: the request ends with kRequestError, CURLE_OUT_OF_MEMORY. Out
/// of memory anywhere else on the session's thread (its own work, a
/// notification or turn callback, a libcurl callback) ends the process with
/// one line naming the thread (kThreadName): the thread has nobody to
/// answer, and a notification it lost would leave its request unanswered
/// for good.
class HttpSession {
 public:
  /// How the line that ends the process for out of memory names the
  /// session's thread.
  static constexpr char kThreadName[] = "The HTTP driver";

  using StatusCallback =
      std::function<void(HttpRequest* request, void* context, HttpNotification notification,
                         const HttpNotificationInfo& info)>;

  /// Called on the session's thread each time it has handled everything
  /// that was ready, just before it waits for more: what the notifications
  /// of one such turn left to do can be done once for all of them.
  using TurnCallback = std::function<void()>;

  /// Opens a session whose requests carry `agent` when they set no
  /// User-Agent header; `turn_callback` may be empty. Null, with the reason
  /// in `error`, when libcurl or the thread cannot be set up; `system_error`
  /// then gets the system's errno behind it (EAGAIN for a refused thread),
  /// or 0 when there is none.
  static std::shared_ptr<HttpSession> Open(std::string agent, StatusCallback callback,
                                           TurnCallback turn_callback = nullptr, int* error = nullptr,
                                           int* system_error = nullptr);

  /// Closes the session (see Close).
  ~HttpSession();

  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  /// Stops the session: every transfer ends without further notifications,
  /// and later calls fail. Called on any other thread it waits for the
  /// session's thread to end; called inside a notification it returns at once
  /// and the thread ends when the notification returns.
  void Close();

  /// Whether the caller runs on the session's thread.
  bool IsSessionThread() const;

  /// A connection target for `origin`; null once the session is closed.
  std::shared_ptr<HttpConnection> Connect(std::string origin, std::string host, std::uint16_t port);

  /// An unsent request of `method` for the connection's origin followed by
  /// `object_name` (path and query). Null, with `error` set, on failure.
  HttpRequest* OpenRequest(const HttpConnection& connection, const std::string& method,
                           std::string_view object_name, int& error);

  // Options of an unsent request, set on the thread that opened it.

  /// `connect_ms` bounds name resolution and connecting together; the
  /// transfer time-out bounds each wait for progress once connected (sending,
  /// and each wait for response data), never the whole transfer. A value of 0
  /// or less keeps libcurl's connect limit and sets no transfer limit.
  int SetTimeouts(HttpRequest* request, std::int64_t connect_ms, std::int64_t transfer_ms);
  int SetProxy(HttpRequest* request, const std::string& proxy_url);
  int SetProxyUsername(HttpRequest* request, const std::string& username);
  int SetProxyPassword(HttpRequest* request, const std::string& password);
  /// Asks for gzip and deflate answers, decoded before they are handed over.
  int EnableDecompression(HttpRequest* request);
  /// Adds header lines, each "name: value" ended by "\r\n". A line without a
  /// ':' or with a stray CR or LF refuses the whole block.
  int AddRequestHeaders(HttpRequest* request, const std::string& block);

  /// Starts the request with `length` body bytes at `body`, which must stay
  /// valid until kHandleClosing. `context` comes back with every
  /// notification. Fails once the session is closed; a failed request is
  /// still the caller's to close.
  int SendRequest(HttpRequest* request, const std::uint8_t* body, std::uint64_t length, void* context);

  // Notification only: each asks for the next step, which comes as the next
  // notification. They fail when the request cannot take the step (another
  // step is still asked for, or the transfer was stopped). Body bytes that
  // arrive while no step is asked for stop the transfer: an owner that takes
  // no more of the body asks for nothing and closes the request.

  /// After kSendRequestComplete: wait for the answer's headers.
  int ReceiveResponse(HttpRequest* request);
  /// After kHeadersAvailable or kReadComplete: wait for body bytes.
  int QueryDataAvailable(HttpRequest* request);
  /// After kDataAvailable: hand over the bytes that are ready.
  int ReadData(HttpRequest* request);
  /// From kHeadersAvailable on: the final answer's status line and header
  /// lines exactly as received, each ended by its line break.
  const std::string& QueryRawHeaders(const HttpRequest* request) const;
  /// Body bytes received as they came over the wire, before any decoding.
  std::uint64_t QueryBodyBytesReceived(const HttpRequest* request) const;

  /// Ends the request from any thread. An unsent request is freed at once and
  /// reports nothing. A sent one reports kRequestError with
  /// CURLE_ABORTED_BY_CALLBACK when it was waiting for a step it had asked
  /// for, then kHandleClosing.
  ///
  /// With `report_here`, a request whose transfer has ended and been
  /// reported is closed on the calling thread: its kHandleClosing comes
  /// before this returns, so the caller must hold no lock that its status
  /// callback takes. Any other request closes on the session's thread.
  void CloseHandle(HttpRequest* request, bool report_here = false);

  class Driver;

 private:
  explicit HttpSession(std::shared_ptr<Driver> driver);

  std::shared_ptr<Driver> driver_;
};

}  // namespace tesk::os
