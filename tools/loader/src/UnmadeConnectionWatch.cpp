/*
 * Wraps a network so that the first system error met by a request that goes through it can be read
 * back later as text. Watch hands out a decorator that forwards each call, and its Send looks for
 * an error in two places: the returned outcome and the response given to the callback. Both feed
 * one Note, shared by the watch and its wrapped networks, which Reason turns into a message.
 */
#include "tools/loader/UnmadeConnectionWatch.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

namespace sorv::maps::ulvo {

struct UnmadeConnectionWatch::Note {
  std::atomic<int> system_error{0};

  void Take(int error) {
    int none = 0;
    if (error != 0) {
      // The exchange succeeds only while the stored value is 0, so the first error stays: 111
      // followed by 110 leaves 111, whichever threads report them.
      system_error.compare_exchange_strong(none, error);
    }
  }
};

namespace {

namespace http = tesk::http;

class WatchedNetwork final : public http::Network {
 public:
  WatchedNetwork(std::shared_ptr<http::Network> network, std::shared_ptr<UnmadeConnectionWatch::Note> note)
      : network_(std::move(network)), note_(std::move(note)) {}

  http::SendOutcome Send(http::NetworkRequest request, Payload payload, Callback callback,
                         HeaderCallback header_callback, DataCallback data_callback) override {
    // The lambda holds its own reference to the note, so a response that arrives after the wrapper
    // is gone still has somewhere to record. The error is read before the response is moved into
    // the caller's callback, which may be empty.
    Callback noting = [note = note_, callback = std::move(callback)](http::NetworkResponse response) {
      note->Take(response.GetSystemError());
      if (callback) {
        callback(std::move(response));
      }
    };
    const http::SendOutcome outcome = network_->Send(std::move(request), std::move(payload), std::move(noting),
                                                     std::move(header_callback), std::move(data_callback));
    note_->Take(outcome.GetSystemError());
    return outcome;
  }

  void Cancel(http::RequestId id) override { network_->Cancel(id); }
  void SetDefaultHeaders(http::Headers headers) override { network_->SetDefaultHeaders(std::move(headers)); }
  void SetCurrentBucket(std::uint8_t bucket_id) override { network_->SetCurrentBucket(bucket_id); }
  Statistics GetStatistics(std::uint8_t bucket_id) override { return network_->GetStatistics(bucket_id); }

 private:
  const std::shared_ptr<http::Network> network_;
  const std::shared_ptr<UnmadeConnectionWatch::Note> note_;
};

}  // namespace

UnmadeConnectionWatch::UnmadeConnectionWatch() : note_(std::make_shared<Note>()) {}

std::shared_ptr<http::Network> UnmadeConnectionWatch::Watch(std::shared_ptr<http::Network> network) const {
  if (!network) {
    return nullptr;  // no network to watch: every request fails as offline
  }
  return std::make_shared<WatchedNetwork>(std::move(network), note_);
}

std::string UnmadeConnectionWatch::Reason() const {
  const int error = note_->system_error.load();
  return error != 0 ? std::string(std::strerror(error)) : std::string();
}

}  // namespace sorv::maps::ulvo
