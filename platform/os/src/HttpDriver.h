#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/os/HttpSession.h"
#include "platform/os/src/HttpRequest.h"

namespace tesk::os {

/// The thread and multi handle behind an HttpSession. Other threads hand it
/// work through a command queue and curl_multi_wakeup; everything that
/// touches the multi handle or a sent request's state runs on its thread.
/// The queue holds starts in order and closes in order, both under the
/// driver's mutex; each turn runs its starts before its closes, so a close
/// never runs before its request's start. A close is queued without
/// allocating: closing a request never fails for want of memory.
class HttpSession::Driver : public std::enable_shared_from_this<HttpSession::Driver> {
 public:
  Driver(std::string agent, StatusCallback callback, TurnCallback turn_callback);
  ~Driver();

  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  /// Creates the multi handle and starts the thread; a CURLcode on failure,
  /// with the system's errno in `system_error` when there is one (the
  /// thread refused, say), else 0.
  int Start(int& system_error);
  void Stop();
  bool IsStopping() const { return stopping_.load(std::memory_order_acquire); }
  bool IsDriverThread() const { return std::this_thread::get_id() == thread_id_.load(); }
  const std::string& Agent() const { return agent_; }

  /// An easy handle for a new request: one that an earlier request of this
  /// session left behind, reset to libcurl's defaults, or a new one. Null
  /// when libcurl cannot make one.
  CURL* TakeEasyHandle();

  /// Takes the sent request over and queues its start.
  int Send(HttpRequest* request);
  /// Queues the close; with `report_here` an ended request closes at once on
  /// the calling thread (see HttpSession::CloseHandle).
  void Close(HttpRequest* request, bool report_here);

  // Called by libcurl on the session's thread.
  std::size_t OnHeaderLine(HttpRequest* request, const char* data, std::size_t length);
  std::size_t OnBody(HttpRequest* request, const char* data, std::size_t length);
  void OnProgress(HttpRequest* request, curl_off_t download, curl_off_t upload);
  void OnConnected(HttpRequest* request);

 private:

  void Run();
  void DoStart(HttpRequest* request);
  void DoClose(HttpRequest* request);
  // Marks a request whose transfer ended and was reported (see HttpRequest).
  void MarkEnded(HttpRequest* request);
  // Keeps a closed request's easy handle for the next request (or lets it
  // go when enough are kept). Session's thread, handle out of the multi.
  void Recycle(HttpRequest& request);
  void ReadMessages();
  long CheckTimeouts();
  void Finish(HttpRequest* request, CURLcode code);
  void DeliverHeaders(HttpRequest* request);
  void Detach(HttpRequest* request);
  void Notify(HttpRequest* request, HttpNotification notification, const HttpNotificationInfo& info = {});
  void Wake();
  // Whether a command queued now must wake the thread; clears the mark.
  // Called under mutex_.
  bool TakeWaiting();

  const std::string agent_;
  const StatusCallback callback_;
  const TurnCallback turn_callback_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stop_called_{false};

  std::mutex mutex_;
  // Requests to start, in order.
  std::vector<HttpRequest*> starts_;
  // Requests to close, the last queued first (linked by next_close).
  HttpRequest* closes_ = nullptr;
  // The thread is about to wait, or waits, in curl_multi_poll and has not
  // been woken since: a new command must wake it. Otherwise the thread
  // reads the commands before it waits again, and a wake-up (a write to
  // libcurl's wake-up pipe) would only cost a system call and one more turn.
  bool waiting_ = false;
  std::unordered_map<HttpRequest*, std::unique_ptr<HttpRequest>> owned_;
  // Easy handles of closed requests, reset: a new request reuses one rather
  // than build a handle (and its buffers) again.
  std::vector<CURL*> spare_handles_;

  // The session's thread only: requests in the multi handle, not finished.
  std::vector<HttpRequest*> active_;
};

}  // namespace tesk::os
