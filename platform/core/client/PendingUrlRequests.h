#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/client/PendingUrlRequest.h"

namespace tesk::client {

/// A platform client's registry of URL requests in flight, by URL, and of
/// those cancelled but not yet finished. Destroying it cancels and waits for
/// every request still entered.
class PendingUrlRequests {
 public:
  PendingUrlRequests() = default;
  virtual ~PendingUrlRequests();

  PendingUrlRequests(const PendingUrlRequests&) = delete;
  PendingUrlRequests& operator=(const PendingUrlRequests&) = delete;

  /// Enters a request in flight under its URL, replacing an earlier one.
  void InsertPending(const std::string& url, std::shared_ptr<PendingUrlRequest> request);
  /// Enters a cancelled request that has not finished yet.
  void InsertCancelled(const std::string& url, std::shared_ptr<PendingUrlRequest> request);

  /// Cancels every entered request and waits for each to finish, at most
  /// `timeout` each, outside the lock. True when every one finished in time.
  bool CancelAllAndWait(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

 private:
  using RequestMap = std::map<std::string, std::shared_ptr<PendingUrlRequest>>;

  std::mutex mutex_;
  RequestMap pending_requests_;
  RequestMap cancelled_requests_;
};

}  // namespace tesk::client
