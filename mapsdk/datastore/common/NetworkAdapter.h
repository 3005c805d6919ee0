#pragma once

#include <cstdint>
#include <memory>

#include "platform/core/http/Network.h"

namespace tesk::quellan::datastore {

/// The network that a data-store server puts in front of the one it is
/// given: every request passes on unchanged, and when it completes the bytes
/// it moved (uploaded plus downloaded, as the response counts them) are added
/// to the process-wide traffic totals before the caller's callback runs. A
/// failed response counts with whatever bytes it reports.
///
/// It shares the wrapped network with whoever else holds it. Its completion
/// wrapper runs on the wrapped network's callback thread. Default headers,
/// buckets and per-bucket statistics are not forwarded: they keep the
/// interface's defaults, so GetStatistics reads zero.
class NetworkAdapter final : public http::Network {
 public:
  explicit NetworkAdapter(std::shared_ptr<http::Network> network);

  http::SendOutcome Send(http::NetworkRequest request, Payload payload, Callback callback,
                         HeaderCallback header_callback, DataCallback data_callback) override;
  void Cancel(http::RequestId id) override;

 private:
  std::shared_ptr<http::Network> network_;
};

}  // namespace tesk::quellan::datastore
