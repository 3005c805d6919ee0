#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tesk::quellan::datastore {

/// Where the shutdown of an owner whose last reference went runs, and how a
/// caller knows it has ended. A shutdown cancels the owner's requests and
/// waits for each to end. On a thread that owes answers (OwedDeliveries: a
/// callback runs on it and more answers follow once it returns), that wait
/// could only end after the thread got back to its delivery, so it would
/// wait for good; inside a caller's callback (CallersCode) the thread still
/// owes the rest of that delivery, and may be short of memory there, where
/// the caches' close must not run. In both the shutdown is handed to the
/// library's shutdown
/// thread, which owes nothing and waits as any other thread would. That
/// hand-over needs no memory and cannot fail: the block it hands over is
/// made with its owner (Owed) or as it is expected (Expect), and the
/// shutdown thread is started as the first owner is made (an owner whose
/// thread cannot be started fails its construction). The shutdown thread
/// runs the shutdowns handed to it one after the other, in the order they
/// came. Everywhere else a shutdown runs at once on the calling thread,
/// which is where a caller expects it. Two kinds run where they are called
/// whatever the thread owes: a client's release of its server (RunHere),
/// which waits for no answer and takes no lock that a caller of the
/// library may hold (the server never calls back holding its catalog
/// lock), so it also runs inside a callback and hands its server's own
/// shutdown over as above; and a shutdown that the process's exit brings
/// about on the exiting thread, which never gets back to what it owes.
///
/// Every shutdown is counted from the moment its owner's caller let go
/// (Expect) until it has ended, wherever it runs, and then until its
/// owner's cache folders are free: each lock on them that the owner's
/// caches took (Owed::Opens names the folders) and that is still held when
/// the shutdown has run, and each that such a still open cache takes on
/// them again before it closes, is given back, on whatever thread the last
/// holder of such a cache lets go of it (a task of the library or of the
/// caller's own scheduler that still captures it, a continuation, a job's
/// end).
/// WaitForHandedOver waits for each of them, from any number of threads at
/// once. That is what a caller waits on before it opens the owner's cache
/// folders again. No thread that runs work needs to do anything for it:
/// the caches' close ends the count. A wait for folders that stay held (a
/// reference to a cache kept for good, a task never run) goes on for good,
/// logging a "still waiting" warning every 10 s. A shutdown that starts on
/// a thread while another one runs there is counted as part of that one.
///
/// Process exit: a shutdown still counted when `main` returns or `exit` is
/// called ends before the process's statics are destroyed (an exit handler,
/// registered when the first owner is made, waits for it and for its
/// folders as above), so its caches close and flush whole; so does the
/// shutdown of an owner held in a static, which the exit runs on its own
/// thread. Should the C library refuse that handler, an error says so and
/// the owner is not made (std::system_error, as when the shutdown thread
/// cannot start); the next owner's construction tries again. So no owner
/// lives whose shutdown the exit would not wait for, and no other wait
/// stands in for it. The whole of that wait is bounded: 60 s from `main`,
/// 2 s (and a second for the shutdowns to end) when `exit` is called inside a callback
/// of the library. There the exiting thread never returns to the library:
/// no wait of the exit, nor of a shutdown, waits for the request it is
/// answering, for its task or its join, and what it would have answered or
/// let go of after the callback (the rest of a load, a cache its task
/// holds) is waited for only up to that bound. What the exit did not wait
/// for is named in one line and stays unclosed: its folders are then, at
/// worst, as after a kill, which the caches survive, and the next process
/// opens them. `quick_exit`, `_exit` and a signal that ends the process
/// run no exit handler: a shutdown still running then is cut short, and
/// what its caches had not written yet is lost.
class ShutdownHandOver {
 public:
  /// An owner's cache folders, and the number of the first lock of them
  /// that can be its own (cache::HeldFolders).
  struct Folders {
    std::vector<std::string> paths;
    std::uint64_t since = 0;
  };

  /// What a shutdown needs to be counted and handed over without memory,
  /// made before it is owed.
  struct Block;

  /// One expected shutdown, counted until Run of it has ended, with the
  /// block it is handed over in. Movable; a ticket that is dropped unused
  /// ends its count.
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
    void End();
    std::uint64_t number_ = 0;
    Folders folders_;
    Block* block_ = nullptr;
  };

  /// The shutdown a facade owes from its caller's drop until its
  /// implementation's last holder, on whatever thread, runs it: the facade
  /// calls Owe as the caller lets go, the implementation's deleter Takes
  /// the ticket to run the shutdown with, once (Take needs no memory).
  /// Shared by the two; any thread.
  class Owed {
   public:
    /// Made with its owner: from here the exit waits for the owner's
    /// shutdown, also one that the exit itself brings about. Registers the
    /// wait at exit unless it is, makes the block its shutdown is counted
    /// and handed over in, and starts the shutdown thread if it does not
    /// run yet: throws std::bad_alloc or std::system_error when it cannot,
    /// and the owner is then not made.
    /// An owner whose shutdown always runs with RunHere (`hands_over`
    /// false) starts no thread.
    explicit Owed(bool hands_over = true);
    ~Owed();
    Owed(const Owed&) = delete;
    Owed& operator=(const Owed&) = delete;
    /// Names the owner's cache folders as it starts to open them; its
    /// shutdown then counts until the locks taken on them from this call
    /// on, and still held when it has run, are given back. An owner that
    /// never opens its folders (or has none on disk), or that was refused
    /// them (Refused), waits for no folder, and a lock taken before its
    /// open (another owner's, which refused it the folder) is never taken
    /// for its own. A lock that another owner takes on the same folders
    /// after an open that succeeded, while this one lives without holding
    /// them, counts as this one's too.
    void Opens(std::vector<std::string> folders);
    /// The owner's open failed: when it holds none of its folders now (it
    /// was refused them), it counts none until it opens them again.
    void Refused();
    /// The caller let go: counts the shutdown from here (needs no memory).
    void Owe();
    /// The shutdown's ticket, with its block, for Run (needs no memory).
    Ticket Take();

   private:
    std::mutex mutex_;
    Ticket ticket_;
    Folders folders_;
  };

  /// Counts a shutdown that is about to come: from here on WaitForHandedOver
  /// and process exit wait for it, even while a call on another thread
  /// still holds the owner and so decides where it runs. Registers the wait
  /// at exit, makes its block and starts the shutdown thread as Owed does:
  /// throws std::bad_alloc or std::system_error when it cannot, counting
  /// nothing.
  static Ticket Expect();

  /// Runs `shutdown` on the calling thread, or hands it to the shutdown
  /// thread when the calling thread owes answers or runs a caller's
  /// callback; then it returns. Counted
  /// until it has ended and its ticket's folders are free. With a ticket of
  /// Owed::Take or Expect it needs no memory and throws nothing; with one
  /// that has no block (an empty ticket, or the overload without one) it
  /// first makes one as Expect does, and throws as Expect before anything
  /// runs when it cannot.
  static void Run(std::function<void()> shutdown, Ticket ticket);
  static void Run(std::function<void()> shutdown);

  /// Runs `shutdown` on the calling thread whatever it owes, counted with
  /// `ticket` until it has ended: for one that waits for no answer (a
  /// client's release of its server, which may start that server's
  /// shutdown in turn, counted as part of it).
  static void RunHere(std::function<void()> shutdown, Ticket ticket);

  /// Waits until every shutdown expected or run before this call has ended
  /// and its owner's folders are free, with any shutdown that one of them
  /// starts in turn on the thread that runs it (a client's release that
  /// lets go of its server's last reference, on the shutdown thread too);
  /// a shutdown started elsewhere meanwhile is waited for only when it was
  /// expected before this call. The shutdown thread holds nothing of one
  /// that ended. First it waits for the last answers of callers'
  /// calls that other threads are giving as it is called
  /// (CallersCode::WaitForLastAnswers): what their callbacks captured is let
  /// go of before such an answer ends, so an owner whose last reference a
  /// callback held is expected by then, and waited for. Any thread, any
  /// number of threads at once; never from a callback whose owner's
  /// shutdown it would wait for, nor from a thread that itself still holds
  /// one of that owner's caches, nor while a callback on another thread
  /// waits for the calling thread.
  static void WaitForHandedOver();

  /// For tests: what registers the wait at exit (std::atexit unless set),
  /// used until a registration succeeds. Null restores std::atexit.
  static void SetExitRegistration(int (*register_at_exit)(void (*)()));
};

}  // namespace tesk::quellan::datastore
