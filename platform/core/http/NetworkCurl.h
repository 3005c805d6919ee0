#pragma once

#include <cstddef>
#include <memory>

#include "platform/core/http/Network.h"

namespace tesk::http {

/// The Network that sends over our asynchronous HTTP session (libcurl). A
/// fixed pool of request slots bounds the requests in flight; header and data
/// callbacks run on the session's thread as the answer arrives, and one
/// worker thread delivers the completions, in the order requests finish and
/// under the log context of their sender. Cancel completes a request as
/// cancelled; destroying the network completes every pending one as offline.
/// A socket that cannot be made for want of descriptors completes as
/// "Cannot connect: " and the system's reason ("Too many open files"), that
/// error also in the response's GetSystemError.
/// An answer whose headers or body cannot be kept for want of memory (the
/// header or data callback throws std::bad_alloc, the payload's buffer
/// cannot grow, or the session cannot hold the header block) fails its
/// request: it completes kUnknownError,
/// "Out of memory", and the process goes on. Out of memory elsewhere on the
/// session's thread or the worker, a completion included, ends the process
/// with one line that names the thread (thread::EndProcessOutOfMemory):
/// neither can answer the request it served.
///
/// The state lives in a shared part that the worker and the session's
/// callbacks hold while they use it, so the last reference may be dropped
/// from inside any callback.
class NetworkCurl final : public Network {
 public:
  /// Opens the session and starts the worker, with `max_requests_count`
  /// request slots. When either cannot start (no thread or descriptor to be
  /// had), every Send answers kConnectionError at once, with the system's
  /// error in the outcome when there is one, and logs why.
  explicit NetworkCurl(std::size_t max_requests_count);
  ~NetworkCurl() override;

  NetworkCurl(const NetworkCurl&) = delete;
  NetworkCurl& operator=(const NetworkCurl&) = delete;

  SendOutcome Send(NetworkRequest request, Payload payload, Callback callback, HeaderCallback header_callback,
                   DataCallback data_callback) override;
  void Cancel(RequestId id) override;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tesk::http
