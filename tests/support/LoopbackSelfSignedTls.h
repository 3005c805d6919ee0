#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace tesk::test {

/// A TLS listener on 127.0.0.1 that shows a self-signed certificate and
/// nothing more: to each connection's client hello it answers a TLS 1.2
/// server hello and its certificate (a P-256 certificate for "localhost"
/// and 127.0.0.1, signed by itself), then waits for the client to give up.
/// A client that checks certificates refuses it there, as it refuses a
/// real service whose certificate no trusted issuer signed; the handshake
/// never goes further, so the listener needs no cryptography.
///
/// Connections are served one at a time on the listener's own thread; a
/// client that sends nothing is dropped after a second. Stops when
/// destroyed; throws std::runtime_error when it cannot listen.
class LoopbackSelfSignedTls {
 public:
  LoopbackSelfSignedTls();
  ~LoopbackSelfSignedTls();

  LoopbackSelfSignedTls(const LoopbackSelfSignedTls&) = delete;
  LoopbackSelfSignedTls& operator=(const LoopbackSelfSignedTls&) = delete;

  std::uint16_t Port() const { return port_; }
  /// "https://127.0.0.1:<port>".
  std::string Origin() const;
  /// Client hellos answered so far.
  std::size_t Handshakes() const { return handshakes_.load(); }

 private:
  void AcceptLoop();
  void Serve(int connection);

  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> handshakes_{0};
  std::thread thread_;
};

}  // namespace tesk::test
