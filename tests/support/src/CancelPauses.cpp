/*
 * Turns the moments reported by the cancellation context's test hook into gates a test can wait
 * on. The hook is a plain function, so it finds the live object through a global pointer; only one
 * instance may exist at a time. Thread-local marks select which threads take part.
 */
#include "tests/support/CancelPauses.h"

#include <atomic>

#include "platform/core/client/CancellationContext.h"

namespace tesk::test {
namespace {

std::atomic<CancelPauses*> g_pauses{nullptr};
thread_local bool t_hold_cancel = false;
thread_local bool t_watch_stores = false;

void OnMoment(client::CancellationContext::Moment moment) {
  CancelPauses* pauses = g_pauses.load();
  if (pauses == nullptr) {
    return;
  }
  switch (moment) {
    case client::CancellationContext::Moment::kTokenStored:
      if (t_watch_stores) {
        pauses->token_stored.Open();
      }
      break;
    case client::CancellationContext::Moment::kTokenTaken:
      if (t_hold_cancel) {
        pauses->token_taken.Open();
        // Blocks the cancelling thread right after the token was taken, until the test opens
        // release_cancel.
        pauses->release_cancel.Wait();
      }
      break;
    case client::CancellationContext::Moment::kWaitingForCancel:
      pauses->waiting_for_cancel.Open();
      break;
  }
}

}  // namespace

CancelPauses::CancelPauses() {
  g_pauses.store(this);
  client::CancellationContext::SetTestPause(&OnMoment);
}

CancelPauses::~CancelPauses() {
  // The hook goes first, mirroring construction, where the pointer is set before the hook can
  // fire.
  client::CancellationContext::SetTestPause(nullptr);
  g_pauses.store(nullptr);
}

void CancelPauses::HoldCancelHere() { t_hold_cancel = true; }

void CancelPauses::WatchStoresHere() { t_watch_stores = true; }

}  // namespace tesk::test
