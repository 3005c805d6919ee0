#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackAnswer.h"
#include "tests/support/LoopbackHttpServerSettings.h"
#include "tests/support/RecordedRequest.h"

namespace tesk::test {

/// A real HTTP/1.1 service on 127.0.0.1, for tests that talk to the network
/// and for the local platform service. Answers are scripted per route;
/// requests are recorded unless the settings say otherwise. Connections are
/// kept alive, each on a thread of its own. A malformed request head is
/// answered 400, an oversized head 431 and an oversized body 413, and the
/// connection closed; so are first bytes that cannot start a request line
/// (a TLS client hello), as soon as they arrive. The service stops when destroyed: hanging and slow
/// answers end then, so a test never waits on it for long.
///
/// A route is a path ("/a/b") or a path prefix ending in '*' ("/a/*"); an
/// exact route wins over a prefix, a longer prefix over a shorter one, and a
/// request on no route gets 404. Routes may be added while the service runs.
class LoopbackHttpServer {
 public:
  using Handler = std::function<LoopbackAnswer(const RecordedRequest& request)>;

  /// Listens on an ephemeral port with the test defaults.
  LoopbackHttpServer();
  /// Listens as `settings` say; throws std::runtime_error when the port
  /// cannot be bound.
  explicit LoopbackHttpServer(LoopbackHttpServerSettings settings);
  ~LoopbackHttpServer();

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t Port() const { return port_; }
  /// "http://127.0.0.1:<port>".
  std::string BaseUrl() const;
  /// BaseUrl() followed by `target`.
  std::string Url(const std::string& target) const;

  /// Answers every request on `route` with `answer`.
  void Route(const std::string& route, LoopbackAnswer answer);
  /// Answers the requests on `route` with `answers` in order; the last one
  /// answers every request after it.
  void Route(const std::string& route, std::vector<LoopbackAnswer> answers);
  /// Lets `handler` answer the requests on `route`; it runs on the
  /// connection's thread.
  void Route(const std::string& route, Handler handler);

  /// Every request received so far, in order of arrival (none when the
  /// settings turned recording off).
  std::vector<RecordedRequest> Requests() const;
  /// The requests whose path begins with `prefix`, in order of arrival.
  std::vector<RecordedRequest> RequestsBelow(const std::string& prefix) const;
  /// True once `count` requests have arrived, false after `timeout`.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  /// Connections accepted so far.
  std::size_t AcceptedConnections() const { return accepted_.load(); }

  /// Stops accepting, ends every connection and joins the threads.
  void Stop();

  class Connection;

 private:
  struct ConnectionThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void AcceptLoop();
  /// Joins the threads of connections that ended; the caller holds mutex_.
  void ReapFinished();
  Handler FindHandler(const std::string& path) const;
  void Record(const RecordedRequest& request);
  void Answered(const RecordedRequest& request, int status);

  const LoopbackHttpServerSettings settings_;

  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> accepted_{0};
  std::atomic<bool> stopped_{false};
  std::thread accept_thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::condition_variable slot_freed_;
  std::size_t active_connections_ = 0;
  std::vector<std::pair<std::string, Handler>> routes_;
  std::vector<RecordedRequest> requests_;
  std::vector<ConnectionThread> connection_threads_;

  friend class Connection;
};

}  // namespace tesk::test
