#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/core/http/Headers.h"
#include "platform/core/http/NetworkRequest.h"
#include "platform/core/http/NetworkResponse.h"
#include "platform/core/http/RequestId.h"
#include "platform/core/http/SendOutcome.h"

namespace tesk::http {

/// Every HTTP exchange of the system passes through this interface. Send
/// answers at once; a started request later gets its header and data
/// callbacks and exactly one completion.
class Network {
 public:
  /// The answer's body is written here.
  using Payload = std::shared_ptr<std::ostream>;
  using Callback = std::function<void(NetworkResponse response)>;
  using HeaderCallback = std::function<void(const std::string& name, const std::string& value)>;
  using DataCallback = std::function<void(const std::uint8_t* data, std::uint64_t offset, std::uint64_t length)>;

  /// Traffic of the responses counted in one bucket.
  struct Statistics {
    std::uint64_t bytes_downloaded = 0;
    std::uint64_t bytes_uploaded = 0;
    std::uint32_t total_requests = 0;
    /// Counted responses whose status lies outside 200 to 399.
    std::uint32_t failed_requests = 0;
  };

  virtual ~Network() = default;

  virtual SendOutcome Send(NetworkRequest request, Payload payload, Callback callback,
                           HeaderCallback header_callback, DataCallback data_callback) = 0;

  /// Closes the request when it is still known; its completion then arrives
  /// as cancelled. Unknown and finished ids are ignored.
  virtual void Cancel(RequestId id) = 0;

  /// Ignored unless an implementation adds the headers to its requests.
  virtual void SetDefaultHeaders(Headers headers) { static_cast<void>(headers); }

  virtual void SetCurrentBucket(std::uint8_t bucket_id) { static_cast<void>(bucket_id); }

  /// Zeros unless an implementation counts traffic.
  virtual Statistics GetStatistics(std::uint8_t bucket_id) {
    static_cast<void>(bucket_id);
    return Statistics{};
  }
};

}  // namespace tesk::http
