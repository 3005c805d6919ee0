/*
 * Wraps another network so that the bytes of a response are counted before the caller sees it.
 * Send puts a counting callback in place of the caller's and forwards the rest. Cancel needs no
 * mapping of ids, because Send returns the wrapped network's own outcome.
 */
#include "mapsdk/datastore/common/NetworkAdapter.h"

#include <utility>

#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"

namespace tesk::quellan::datastore {

NetworkAdapter::NetworkAdapter(std::shared_ptr<http::Network> network) : network_(std::move(network)) {}

http::SendOutcome NetworkAdapter::Send(http::NetworkRequest request, Payload payload, Callback callback,
                                       HeaderCallback header_callback, DataCallback data_callback) {
  auto counting_callback = [callback = std::move(callback)](http::NetworkResponse response) {
    // Read before the response is moved away, and counted even when the caller gave no callback.
    RecordStatistic(NetworkStatisticsRecorder::kTransferredBytes,
                    response.GetBytesUploaded() + response.GetBytesDownloaded());
    if (callback) {
      callback(std::move(response));
    }
  };
  return network_->Send(std::move(request), std::move(payload), std::move(counting_callback),
                        std::move(header_callback), std::move(data_callback));
}

void NetworkAdapter::Cancel(http::RequestId id) { network_->Cancel(id); }

}  // namespace tesk::quellan::datastore
