#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/http/Network.h"

namespace tesk::test {

/// Everything one request delivered: headers, data chunks, payload and
/// completions. The callbacks hold it, so it outlives the network if needed.
class NetworkExchange {
 public:
  struct Chunk {
    std::uint64_t offset;
    std::string data;
  };

  /// Sends `request` on `network` with a payload stream and all callbacks.
  static std::shared_ptr<NetworkExchange> Send(
      http::Network& network, http::NetworkRequest request,
      http::Network::Payload payload = std::make_shared<std::stringstream>()) {
    auto exchange = std::make_shared<NetworkExchange>();
    exchange->payload = payload;
    exchange->outcome = network.Send(
        std::move(request), payload,
        [exchange](http::NetworkResponse response) { exchange->AddCompletion(std::move(response)); },
        [exchange](const std::string& name, const std::string& value) {
          std::lock_guard<std::mutex> lock(exchange->mutex_);
          exchange->headers_.emplace_back(name, value);
        },
        [exchange](const std::uint8_t* data, std::uint64_t offset, std::uint64_t length) {
          std::lock_guard<std::mutex> lock(exchange->mutex_);
          exchange->chunks_.push_back({offset, std::string(reinterpret_cast<const char*>(data), length)});
        });
    return exchange;
  }

  /// True once a completion arrived within `timeout`.
  bool WaitForCompletion(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [this] { return !completions_.empty(); });
  }

  void AddCompletion(http::NetworkResponse response) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      completions_.push_back(std::move(response));
    }
    arrived_.notify_all();
  }

  std::vector<http::NetworkResponse> Completions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return completions_;
  }
  /// The first completion (wait for it first).
  http::NetworkResponse Response() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return completions_.empty() ? http::NetworkResponse() : completions_.front();
  }
  std::vector<std::pair<std::string, std::string>> Headers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return headers_;
  }
  std::vector<Chunk> Chunks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
  }
  /// The chunks of the data callback joined.
  std::string Data() const {
    std::string data;
    for (const Chunk& chunk : Chunks()) {
      data += chunk.data;
    }
    return data;
  }

  /// What a string-stream payload holds; "" for other payloads.
  std::string PayloadText() const {
    const auto* text = dynamic_cast<const std::stringstream*>(payload.get());
    return text != nullptr ? text->str() : std::string();
  }

  http::SendOutcome outcome{http::ErrorCode::kUnknownError};
  http::Network::Payload payload;

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<http::NetworkResponse> completions_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<Chunk> chunks_;
};

}  // namespace tesk::test
