#include "platform/core/client/PendingUrlRequests.h"

#include <sstream>
#include <thread>

#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::client {
namespace {

constexpr char kPendingUrlRequestsLogTag[] = "PendingUrlRequest";

// Cancels each request and waits for it; false when any wait timed out.
bool CancelAndWait(const std::map<std::string, std::shared_ptr<PendingUrlRequest>>& requests,
                   std::chrono::milliseconds timeout, const char* kind) {
  bool all_finished = true;
  for (const auto& [url, request] : requests) {
    if (!request) {
      continue;
    }
    try {
      request->GetCancellationContext().CancelOperation();
    } catch (...) {
      // Out of memory in the cancel: the wait below still bounds it.
      ::tesk::thread::HandlingOutOfMemory();
      TESK_LOG_WARNING(kPendingUrlRequestsLogTag, "CancelAllAndWait, a cancel failed on %s", kind);
    }
    if (!request->WaitForCompletion(timeout)) {
      TESK_LOG_WARNING(kPendingUrlRequestsLogTag, "CancelAllAndWait, timeout on %s, request_id=%llu", kind,
                       static_cast<unsigned long long>(request->GetRequestId()));
      all_finished = false;
    }
  }
  return all_finished;
}

}  // namespace

PendingUrlRequests::~PendingUrlRequests() {
  // Nothing may leave a destructor, and it may run with no memory left: the
  // registry is taken whole (nothing is copied, nothing logged but a
  // timeout, which the log drops if it must), and each request is cancelled
  // and waited for as CancelAllAndWait does.
  RequestMap pending;
  RequestMap cancelled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending.swap(pending_requests_);
    cancelled.swap(cancelled_requests_);
  }
  constexpr std::chrono::milliseconds kTimeout(60000);
  CancelAndWait(pending, kTimeout, "pending");
  CancelAndWait(cancelled, kTimeout, "cancelled");
}

void PendingUrlRequests::InsertPending(const std::string& url, std::shared_ptr<PendingUrlRequest> request) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_requests_[url] = std::move(request);
}

void PendingUrlRequests::InsertCancelled(const std::string& url, std::shared_ptr<PendingUrlRequest> request) {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_requests_[url] = std::move(request);
}

bool PendingUrlRequests::CancelAllAndWait(std::chrono::milliseconds timeout) {
  RequestMap pending;
  RequestMap cancelled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_requests_.empty() && cancelled_requests_.empty()) {
      return true;
    }
    std::ostringstream thread_id;
    thread_id << std::this_thread::get_id();
    TESK_LOG_DEBUG(kPendingUrlRequestsLogTag,
                   "CancelAllAndWait, pending_requests=%zu, cancelled_requests=%zu, current_thread_id=%s",
                   pending_requests_.size(), cancelled_requests_.size(), thread_id.str().c_str());
    pending = pending_requests_;
    cancelled = cancelled_requests_;
  }
  // Both walks run outside the lock: a finishing request may take it.
  const bool pending_finished = CancelAndWait(pending, timeout, "pending");
  const bool cancelled_finished = CancelAndWait(cancelled, timeout, "cancelled");
  return pending_finished && cancelled_finished;
}

}  // namespace tesk::client
