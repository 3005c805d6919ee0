#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "tests/support/LoopbackHttpServer.h"

namespace tesk::test {

/// One accepted connection of the loopback service: reads requests one after
/// another and answers each as its route says. Every wait also ends when the
/// service stops.
class LoopbackHttpServer::Connection {
 public:
  Connection(LoopbackHttpServer& server, int fd, int stop_fd, std::size_t index);
  ~Connection();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Serve();

 private:
  /// Reads the next request; false at the end of the connection, with
  /// `refusal` set to the status to answer when the input was refused.
  bool ReadRequest(RecordedRequest& request, bool& close_after, int& refusal);
  /// Answers; false when the connection must close.
  bool Answer(const RecordedRequest& request, const LoopbackAnswer& answer);
  bool ReadMore();
  /// Ends the sending side and drops what the client still sends, so the
  /// last answer is not lost to a reset.
  void DrainBeforeClose();
  bool WriteAll(std::string_view data);
  /// Waits `duration`; false when the service stopped meanwhile.
  bool Pause(std::chrono::milliseconds duration);

  LoopbackHttpServer& server_;
  int fd_;
  int stop_fd_;
  std::size_t index_;
  int idle_ms_;
  std::string buffer_;
};

}  // namespace tesk::test
