#pragma once

#include "tests/support/Gate.h"

namespace tesk::test {

/// Holds cancellation contexts at the moments a test names, on the threads
/// it marks. While one exists (one at a time):
///  - a cancel on a thread marked with HoldCancelHere opens `token_taken`
///    once it took its context's token and waits for `release_cancel`
///    before it runs it;
///  - a step started on a thread marked with WatchStoresHere opens
///    `token_stored` once its token is stored;
///  - any thread about to wait for a cancel in flight opens
///    `waiting_for_cancel`.
class CancelPauses {
 public:
  CancelPauses();
  ~CancelPauses();
  CancelPauses(const CancelPauses&) = delete;
  CancelPauses& operator=(const CancelPauses&) = delete;

  static void HoldCancelHere();
  static void WatchStoresHere();

  Gate token_stored;
  Gate token_taken;
  Gate release_cancel;
  Gate waiting_for_cancel;
};

}  // namespace tesk::test
