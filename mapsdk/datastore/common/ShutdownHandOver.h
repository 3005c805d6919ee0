#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace tesk::quellan::datastore {

/// Where the shutdown of an owner whose last reference went runs, and how a
/// caller knows it has ended. A shutdown cancels the owner's requests and
/// waits for each to end. On a thread that owes answers (OwedDeliveries: a
/// callback runs on it and more answers follow once it returns), that wait
/// could only end after the thread got back to its delivery, so it would
/// wait for good; there the shutdown is handed to a thread of its own, which
/// owes nothing, waits as any other thread would and ends with the shutdown.
/// Everywhere else it runs at once on the calling thread, which is where a
/// caller expects it.
///
/// Every shutdown is counted from the moment its owner's caller let go
/// (Expect) until it has ended, wherever it runs: WaitForHandedOver waits
/// for each of them, from any number of threads at once. That is what a
/// caller waits on before it opens the owner's cache folders again. A
/// shutdown that runs inside a task of the library (a callback on a pool
/// thread that drops the last reference) is counted until that task has
/// ended too (thread::TaskScope): until then what the task captured may
/// still hold the owner's caches open. A shutdown that starts on a thread
/// while another one counts there (running, or waiting for its task's end)
/// is counted as part of that one.
///
/// Process exit: a shutdown still counted when `main` returns or `exit` is
/// called ends before the process's statics are destroyed (an exit handler,
/// registered when the first shutdown is expected, waits for it), so its
/// caches close and flush whole. `quick_exit`, `_exit` and a signal that
/// ends the process run no exit handler: a shutdown still running then is
/// cut short, and what its caches had not written yet is lost.
class ShutdownHandOver {
 public:
  /// One expected shutdown, counted until Run of it has ended.
  /// Movable; a ticket that is dropped unused ends its count.
  class Ticket {
   public:
    Ticket() = default;
    ~Ticket();
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

   private:
    friend class ShutdownHandOver;
    explicit Ticket(std::uint64_t number) : number_(number) {}
    void End();
    std::uint64_t number_ = 0;
  };

  /// The shutdown a facade owes from its caller's drop until its
  /// implementation's last holder, on whatever thread, runs it: the facade
  /// calls Owe as the caller lets go, the implementation's deleter Takes
  /// the ticket to run the shutdown with. Shared by the two; any thread.
  class Owed {
   public:
    void Owe();
    Ticket Take();

   private:
    std::mutex mutex_;
    Ticket ticket_;
  };

  /// Counts a shutdown that is about to come: from here on WaitForHandedOver
  /// and process exit wait for it, even while a call on another thread
  /// still holds the owner and so decides where it runs.
  static Ticket Expect();

  /// Runs `shutdown` on the calling thread, or on a thread of its own when
  /// the calling thread owes answers; then it returns. Counted until it has
  /// ended (with `ticket` when one was expected for it).
  static void Run(std::function<void()> shutdown, Ticket ticket);
  static void Run(std::function<void()> shutdown);

  /// Runs `shutdown` on the calling thread whatever it owes, counted with
  /// `ticket` until it has ended: for one that waits for no answer (a
  /// client's release of its server, which may start that server's
  /// shutdown in turn, counted as part of it).
  static void RunHere(std::function<void()> shutdown, Ticket ticket);

  /// Waits until every shutdown expected or run before this call
  /// (and any that these start in turn on their own threads) has ended, and joins the threads of
  /// those that ran on a thread of their own. Any thread, any number of
  /// threads at once; never from a callback whose owner's shutdown it would
  /// wait for.
  static void WaitForHandedOver();
};

}  // namespace tesk::quellan::datastore
