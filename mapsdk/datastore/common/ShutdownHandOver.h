#pragma once

#include <functional>

namespace tesk::quellan::datastore {

/// Where the shutdown of an owner whose last reference went runs. A shutdown
/// cancels the owner's requests and waits for each to end. On a thread that
/// owes answers (OwedDeliveries: a callback runs on it and more answers
/// follow once it returns), that wait could only end after the thread got
/// back to its delivery, so it would wait for good; there the shutdown is
/// handed to a thread of its own, which owes nothing, waits as any other
/// thread would and ends with the shutdown. Everywhere else the shutdown
/// runs at once on the calling thread, which is where a caller expects it.
///
/// Any thread. The threads it starts are joined by WaitForHandedOver, or by
/// a later hand-over once they have ended; one still running when the
/// process exits touches only what its shutdown owns.
class ShutdownHandOver {
 public:
  /// Runs `shutdown` on the calling thread, or on a thread of its own when
  /// the calling thread owes answers; then it returns at once.
  static void Run(std::function<void()> shutdown);

  /// Waits until every shutdown handed over so far (and any that these hand
  /// over in turn) has ended, and joins its thread. For a caller that must
  /// know the owners it let go of inside callbacks are gone (before it opens
  /// their cache folders again, say); never from such a callback itself.
  static void WaitForHandedOver();
};

}  // namespace tesk::quellan::datastore
