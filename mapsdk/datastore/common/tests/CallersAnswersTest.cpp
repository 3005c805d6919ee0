#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "mapsdk/datastore/common/CallersCode.h"
#include "tests/support/Gate.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore {
namespace {

using Callback = std::function<void(int)>;

/// Something a caller's callback captures; tells whether it is still held.
struct Captured {
  std::weak_ptr<int> Watch() const { return held; }
  std::shared_ptr<int> held = std::make_shared<int>(0);
};

// Once the call's last answer has returned, the library holds nothing its
// caller gave: what the callbacks captured is let go of inside that answer,
// also while the library still keeps copies of the wrappers.
TEST(CallersAnswersTest, TheLastAnswerLetsGoOfEveryCallbackOfItsCallBeforeItReturns) {
  Captured progress_capture;
  Captured last_capture;
  const std::weak_ptr<int> progress_watch = progress_capture.Watch();
  const std::weak_ptr<int> last_watch = last_capture.Watch();
  int progress_calls = 0;
  int last_calls = 0;
  CallersCode::Answers answers;
  Callback on_layer = answers.Progress("test progress", Callback([&progress_calls, held = progress_capture.held](int) {
                                         ++progress_calls;
                                       }));
  Callback on_done = answers.Last("test last", Callback([&last_calls, held = last_capture.held](int) {
                                    ++last_calls;
                                  }));
  progress_capture.held.reset();
  last_capture.held.reset();
  const Callback kept_copy = on_done;
  on_layer(1);
  on_layer(2);
  EXPECT_FALSE(progress_watch.expired());
  on_done(3);
  EXPECT_EQ(progress_calls, 2);
  EXPECT_EQ(last_calls, 1);
  EXPECT_TRUE(progress_watch.expired()) << "a progress callback's capture outlived the last answer";
  EXPECT_TRUE(last_watch.expired()) << "the last answer's capture outlived it";
  // Nothing of the caller is left to call: a late progress does nothing, a
  // repeated last answer is not passed on.
  on_layer(4);
  kept_copy(5);
  EXPECT_EQ(progress_calls, 2);
  EXPECT_EQ(last_calls, 1);
}

// A throw is caught at the call unless the answers hand throws on; either
// way the callbacks are let go of.
TEST(CallersAnswersTest, AThrowIsCaughtOrHandedOnAndTheCallbacksAreLetGoOfEitherWay) {
  for (const bool catch_throws : {true, false}) {
    SCOPED_TRACE(catch_throws ? "caught" : "handed on");
    Captured capture;
    const std::weak_ptr<int> watch = capture.Watch();
    CallersCode::Answers answers(catch_throws);
    Callback last = answers.Last("test last", Callback([held = capture.held](int) {
                                   throw std::runtime_error("the caller's throw");
                                 }));
    capture.held.reset();
    if (catch_throws) {
      EXPECT_NO_THROW(last(1));
    } else {
      EXPECT_THROW(last(1), std::runtime_error);
    }
    EXPECT_TRUE(watch.expired());
  }
}

/// A last answer held at a gate on a thread of its own, with a capture that
/// tells when it is let go of.
class HeldAnswer {
 public:
  HeldAnswer() {
    auto drop = std::make_shared<SetOnDrop>(SetOnDrop{&let_go_});
    answer_ = CallersCode::Guarded("test last", Callback([this, drop](int) {
                                     entered_.Open();
                                     release_.Wait();
                                   }));
    drop.reset();
    thread_ = std::thread([this] { answer_(1); });
    EXPECT_TRUE(entered_.Wait());
  }
  ~HeldAnswer() {
    release_.Open();
    thread_.join();
  }
  void Release() { release_.Open(); }
  bool LetGo() const { return let_go_.load(); }

 private:
  struct SetOnDrop {
    std::atomic<bool>* flag;
    ~SetOnDrop() { flag->store(true); }
  };
  test::Gate entered_;
  test::Gate release_;
  std::atomic<bool> let_go_{false};
  Callback answer_;
  std::thread thread_;
};

bool WaitsNoMoreThanAMoment(std::uint64_t mark) {
  return CallersCode::WaitForLastAnswers(mark, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
}

// The wait covers last answers begun elsewhere before its mark, with what
// they let go of; none on its own thread, nor any begun after the mark.
TEST(CallersAnswersTest, TheWaitCoversLastAnswersBegunElsewhereBeforeItsMark) {
  {
    HeldAnswer held;
    const std::uint64_t mark = CallersCode::LastAnswersBegun();
    EXPECT_FALSE(WaitsNoMoreThanAMoment(mark));
    held.Release();
    test::ReturnsWithin([mark] { CallersCode::WaitForLastAnswers(mark, std::nullopt); },
                        "the wait for the last answer");
    EXPECT_TRUE(held.LetGo()) << "the wait returned before the answer let go of its capture";
  }
  {
    const std::uint64_t mark = CallersCode::LastAnswersBegun();
    HeldAnswer later;
    EXPECT_TRUE(WaitsNoMoreThanAMoment(mark)) << "a last answer begun after the mark was waited for";
  }
  bool waited_inside = false;
  CallersCode::Guarded("own", Callback([&waited_inside](int) {
                         waited_inside = WaitsNoMoreThanAMoment(CallersCode::LastAnswersBegun());
                       }))(1);
  EXPECT_TRUE(waited_inside) << "a wait inside a last answer waited for that answer itself";
}

// The first last answer of a process may come once memory has run out
// (this suite runs in a process of its own): it is still given, and its
// callbacks let go of, with no allocation refused.
TEST(CallersAnswersOutOfMemoryTest, TheFirstLastAnswerOfTheProcessNeedsNoMemory) {
  Captured capture;
  const std::weak_ptr<int> watch = capture.Watch();
  int calls = 0;
  CallersCode::Answers answers;
  Callback last = answers.Last("test last", Callback([&calls, held = capture.held](int) { ++calls; }));
  capture.held.reset();
  bool refused = false;
  {
    const test::RefusedAllocations no_memory(0);
    last(1);
    refused = no_memory.AnyRefused();
  }
  EXPECT_FALSE(refused) << "the answer asked for memory";
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tesk::quellan::datastore
