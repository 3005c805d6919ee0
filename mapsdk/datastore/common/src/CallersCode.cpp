/*
 * Tracks callers' callbacks: a per-thread depth tells whether the current thread is inside one,
 * exceptions and repeated answers end in the log, and a group keeps callbacks by index until they
 * are taken together. Last answers link themselves into one process-wide list under its mutex,
 * numbered as they begin. A number from LastAnswersBegun can bound WaitForLastAnswers, which
 * sleeps until no older answer of another thread is left.
 */
#include "mapsdk/datastore/common/CallersCode.h"

#include <condition_variable>
#include <exception>
#include <new>

#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kCallersCodeLogTag[] = "DataStore";

// A depth and not a flag, so scopes can nest: with two open, closing the inner one leaves 1 and
// OnThisThread still answers true.
thread_local int t_depth = 0;

/// The last answers being given, newest first, and who waits for them.
struct LastAnswers {
  std::mutex mutex;
  std::condition_variable ended;
  // Head of a list whose nodes are the LastAnswer objects themselves, so linking one needs no
  // memory.
  void* newest = nullptr;
  std::uint64_t next = 1;
  int waiters = 0;
};

LastAnswers& TheLastAnswers() {
  // Never destroyed: a last answer may still end on another thread while
  // the process's statics go away. Made in place, not on the heap: the
  // first last answer may come when memory has run out, inside a
  // constructor that must not throw.
  alignas(LastAnswers) static unsigned char storage[sizeof(LastAnswers)];
  static LastAnswers* const answers = new (storage) LastAnswers();
  return *answers;
}

}  // namespace

CallersCode::Scope::Scope() { ++t_depth; }

CallersCode::Scope::~Scope() { --t_depth; }

bool CallersCode::OnThisThread() { return t_depth > 0; }

// Rethrows the exception to sort it by type, so `thrown` must not be null. The std::bad_alloc
// handler has to stay ahead of the std::exception one, its base, or NoteOutOfMemory would never be
// reached.
void CallersCode::Threw(const char* name, const std::exception_ptr& thrown) noexcept {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    TESK_LOG_ERROR(kCallersCodeLogTag,
                   "The %s callback threw an exception, what='out of memory (std::bad_alloc)'; carried on as if it "
                   "returned",
                   name);
  } catch (const std::exception& error) {
    TESK_LOG_ERROR(kCallersCodeLogTag, "The %s callback threw an exception, what='%s'; carried on as if it returned",
                   name, error.what());
  } catch (...) {
    TESK_LOG_ERROR(kCallersCodeLogTag, "The %s callback threw an unknown exception; carried on as if it returned",
                   name);
  }
}

void CallersCode::Repeated(const char* name) noexcept {
  TESK_LOG_ERROR(kCallersCodeLogTag, "The %s callback was answered again; that answer is not passed on", name);
}

std::size_t CallersCode::Answers::Group::Hold(std::shared_ptr<void> callback) {
  const std::lock_guard<std::mutex> lock(mutex);
  callbacks.push_back(std::move(callback));
  return callbacks.size() - 1;
}

// Gives null for an index past the end and, once TakeAll has run, for every index.
std::shared_ptr<void> CallersCode::Answers::Group::Get(std::size_t index) {
  const std::lock_guard<std::mutex> lock(mutex);
  return let_go || index >= callbacks.size() ? nullptr : callbacks[index];
}

// Sets the flag and empties the group under one lock, so a Get sees either the callback or null.
// The callbacks are handed out so that they are destroyed after the lock is released.
std::vector<std::shared_ptr<void>> CallersCode::Answers::Group::TakeAll() noexcept {
  const std::lock_guard<std::mutex> lock(mutex);
  let_go = true;
  return std::move(callbacks);
}

CallersCode::LastAnswer::LastAnswer() noexcept : thread_(std::this_thread::get_id()) {
  LastAnswers& answers = TheLastAnswers();
  const std::lock_guard<std::mutex> lock(answers.mutex);
  number_ = answers.next++;
  next_ = static_cast<LastAnswer*>(answers.newest);
  if (next_ != nullptr) {
    next_->previous_ = this;
  }
  answers.newest = this;
}

CallersCode::LastAnswer::~LastAnswer() {
  LastAnswers& answers = TheLastAnswers();
  bool waited_for = false;
  {
    const std::lock_guard<std::mutex> lock(answers.mutex);
    if (previous_ != nullptr) {
      previous_->next_ = next_;
    } else {
      answers.newest = next_;
    }
    if (next_ != nullptr) {
      next_->previous_ = previous_;
    }
    // Read under the lock that unlinked this answer: a waiter that comes later no longer finds it
    // in the list, so it needs no wake-up from here.
    waited_for = answers.waiters > 0;
  }
  if (waited_for) {
    answers.ended.notify_all();
  }
}

std::uint64_t CallersCode::LastAnswersBegun() noexcept {
  LastAnswers& answers = TheLastAnswers();
  const std::lock_guard<std::mutex> lock(answers.mutex);
  return answers.next;
}

// Returns false only when `until` passes with such an answer still outstanding; without a deadline
// it waits as long as it takes.
bool CallersCode::WaitForLastAnswers(std::uint64_t before,
                                     std::optional<std::chrono::steady_clock::time_point> until) {
  LastAnswers& answers = TheLastAnswers();
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(answers.mutex);
  // One begun before this call on another thread: this thread's own (the
  // answer this wait is called from) would never end while it waits.
  const auto outstanding = [&answers, self, before] {
    for (auto* answer = static_cast<LastAnswer*>(answers.newest); answer != nullptr; answer = answer->next_) {
      // With answers 1 and 2 begun, LastAnswersBegun gives 3; an answer that begins afterwards
      // gets 3, is not below the bound and does not prolong the wait.
      if (answer->number_ < before && answer->thread_ != self) {
        return true;
      }
    }
    return false;
  };
  ++answers.waiters;
  bool ended = true;
  if (!until) {
    answers.ended.wait(lock, [&] { return !outstanding(); });
  } else {
    ended = answers.ended.wait_until(lock, *until, [&] { return !outstanding(); });
  }
  --answers.waiters;
  return ended;
}

}  // namespace tesk::quellan::datastore
