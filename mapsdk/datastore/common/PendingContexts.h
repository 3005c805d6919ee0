#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/RequestCallbackImpl.h"
#include "mapsdk/datastore/common/RequestContext.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

namespace detail {

inline constexpr char kStartLogTag[] = "RequestContext";

// The answer type of a callback that takes one argument (a lambda that is
// not generic, a function object or a function pointer).
template <typename F>
struct CallbackArgument : CallbackArgument<decltype(&F::operator())> {};
template <typename R, typename A>
struct CallbackArgument<R (*)(A)> {
  using type = std::decay_t<A>;
};
template <typename C, typename R, typename A>
struct CallbackArgument<R (C::*)(A)> {
  using type = std::decay_t<A>;
};
template <typename C, typename R, typename A>
struct CallbackArgument<R (C::*)(A) const> {
  using type = std::decay_t<A>;
};

// What an execute function of forms B and C answers when called with the
// completion alone; void when it cannot be called so (form A).
template <typename Execute, typename Completion, typename = void>
struct StartResult {
  using type = void;
};
template <typename Execute, typename Completion>
struct StartResult<Execute, Completion, std::void_t<std::invoke_result_t<Execute&, Completion>>> {
  using type = std::invoke_result_t<Execute&, Completion>;
};

}  // namespace detail

/// The registry of a component's in-flight requests. Every asynchronous
/// operation registers through Add before it starts, so that the component
/// can cancel all of its requests when it shuts down (CancelAll,
/// CancelAllAndWait) or only those that may use the network when it goes
/// offline (CancelPending). Each registered caller is answered exactly once:
/// with the operation's answer, or with the cancelled answer.
///
/// The first CancelAll, CancelAllAndWait or CancelAllNoWait closes the
/// registry for good: a later Add starts nothing and answers the cancelled
/// answer at once, on the calling thread. The destructor runs
/// CancelAllAndWait; completions that arrive after it only answer their
/// caller.
///
/// Every operation that Add started must call its completion exactly once,
/// also after a cancellation: CancelAllAndWait waits for that without a time
/// limit, and warns when a wait passes the bound. Once the process exits
/// (ExitBegins), it waits for no request that the exiting thread is
/// answering, and for no request past the exit's deadline
/// (thread::ProcessExit): each is named in one line.
///
/// A request whose registration or start throws (out of memory while it is
/// queued, a thread the system refused, anything) is answered at once, on
/// the calling thread, with the thrown answer (MakeThrownResponse: kUnknown,
/// or for ApiError answers the cause as message), the cause logged as an
/// error; it leaves the registry and nothing waits for it. Add then throws
/// nothing (only making the callback's holder, before anything is
/// registered, may throw). A callback that throws while it is answered
/// still ends its request: the completion marks it finished and removes it,
/// then lets the exception go on to whoever called the completion. A
/// completion whose last copy goes uncalled answers its caller there, with
/// the thrown answer, and ends its request, since nothing else can any
/// more: the operation or a continuation that held it threw (a decode out
/// of memory, say), or caught its own failure and dropped what it held, or
/// a scheduler dropped the task that held it. One dropped while Add starts
/// the request on this thread is answered by Add once the start returns (a
/// refused form C start answers nothing, as below). A well-behaved
/// operation never drops its completion, so that answer only stands in for
/// one that could not come.
///
/// The cancels (CancelAll, CancelAllAndWait, CancelAllNoWait, CancelPending)
/// throw nothing: a callback or an operation's cancel that throws there is
/// logged as an error and the other requests are still cancelled. They need
/// no memory of their own, since they run in their owners' destructors,
/// where out of memory would end the process: without room for a list of
/// the requests, they reach them one at a time in the registry itself.
///
/// A caller's callback may drop the last reference to the registry's owner:
/// the wait then runs on the thread that is answering that very request, so
/// it skips that request (its answer is being delivered) and waits for every
/// other one.
///
/// Any thread may use a registry. No caller's callback runs under its locks.
/// A request's answer may let the registry's owner go (on another thread)
/// while Add is still returning from that request's start: once the start
/// has run, Add reaches the registry only through a weak reference.
class PendingContexts {
 public:
  static constexpr std::chrono::milliseconds kDefaultWaitBound{30000};

  PendingContexts();
  virtual ~PendingContexts();

  PendingContexts(const PendingContexts&) = delete;
  PendingContexts& operator=(const PendingContexts&) = delete;

  /// Registers a request and starts it (a start that throws answers as the
  /// class says). The form follows from `execute`:
  ///  - A: execute(CancellationContext, completion) starts the work and
  ///    calls the completion when it ends;
  ///  - B: execute(completion) answers the work's CancellationToken, which
  ///    becomes the context's current operation; a context cancelled before
  ///    the start answers the cancelled answer through the completion;
  ///  - C: execute(completion) answers ApiResponse<CancellationToken, Error>,
  ///    a start that may be refused. Add answers std::nullopt once started
  ///    (also when the start threw and the callback got the thrown answer),
  ///    the refusal's Error (the context is finished and removed, the
  ///    callback never called), or kRequestCancelled when the registry is
  ///    closed (callback not called).
  /// Forms A and B answer a closed registry through the callback at once.
  /// The answer type is the callback's argument; name it as the first
  /// template argument when the callback is generic.
  template <typename Response = void, typename Execute, typename Callback>
  auto Add(client::CancellationContext context, Execute execute, Callback callback,
           client::FetchOptions fetch_option = client::OnlineIfNotFound);

  /// Closes the registry, cancels every request and answers every caller
  /// with the cancelled answer at once; the set is emptied. No waiting.
  /// Each caller is answered before its request is cancelled, so an answer
  /// that the cancel itself brings about (even a success) reaches nobody.
  void CancelAll();

  /// Closes the registry and cancels every request, then waits for each
  /// cancelled request's completion (a warning when one wait passes `bound`,
  /// then waiting goes on: an operation may still call into its owner), and
  /// at most `bound` for the set to empty (an error line if it does not).
  void CancelAllAndWait(std::chrono::milliseconds bound = kDefaultWaitBound);

  /// Called by the exit on the thread that runs it, before it waits for
  /// anything: the requests that thread is answering can never finish.
  static void ExitBegins();

  /// Closes the registry and cancels every request; no answers, no waiting.
  void CancelAllNoWait();

  /// Cancels the requests whose fetch option is not CacheOnly; they answer
  /// through their completions. True when it cancelled at least one. The
  /// registry stays open.
  bool CancelPending();

  /// The number of registered requests.
  std::size_t GetContextCount() const;

  /// The low-level registration step: a context holding `callback`, or
  /// nothing when the registry is closed.
  std::optional<RequestContext> AddContext(std::shared_ptr<RequestCallback> callback,
                                           client::CancellationContext context,
                                           client::FetchOptions fetch_option);

  /// Ends a request that AddContext registered but that never got its
  /// completion (WrapCallback ran out of memory): marks it finished and
  /// removes it, so no wait of the registry waits for it. Its callback is
  /// not called. Throws nothing.
  void Abandon(const RequestContext& context) noexcept;

  /// The completion handed to a registered operation: it forgets the
  /// operation's token, answers the caller (unless answered before), marks
  /// the context finished and removes it from the registry, if the registry
  /// still exists. While the caller is answered, a wait of the registry on
  /// the same thread does not wait for this context.
  template <typename Response>
  std::function<void(Response)> WrapCallback(const RequestContext& context,
                                             std::shared_ptr<RequestCallbackImpl<Response>> callback) const;

  /// For tests: called by Add on the starting thread once the request has
  /// been started (its answer may then arrive on another thread), before Add
  /// returns to its caller. Null (none) in use.
  static void SetStartedPause(void (*pause)());

 private:
  class Impl;

  // Ends `context` when it goes, however its answer went: marks it finished
  // and removes it from the registry, if the registry still exists.
  class Finishing {
   public:
    Finishing(std::weak_ptr<Impl> impl, RequestContext context)
        : impl_(std::move(impl)), context_(std::move(context)) {}
    ~Finishing() {
      context_.MarkFinished();
      Remove(impl_, context_);
    }
    Finishing(const Finishing&) = delete;
    Finishing& operator=(const Finishing&) = delete;

   private:
    std::weak_ptr<Impl> impl_;
    RequestContext context_;
  };

  // Shared by the copies of a completion: when the last goes uncalled,
  // answers the caller the thrown answer and ends the request. While Add
  // starts the request on this thread it only marks the start: Add answers
  // then, naming the cause of a start that threw.
  template <typename Answer>
  class LostCompletion {
   public:
    LostCompletion(std::weak_ptr<Impl> impl, RequestContext context,
                   std::shared_ptr<RequestCallbackImpl<Answer>> holder)
        : impl_(std::move(impl)), context_(std::move(context)), holder_(std::move(holder)) {}
    ~LostCompletion() {
      if (holder_->IsCalled()) {
        return;
      }
      if (StartingScope* starting = StartingScope::Of(holder_.get())) {
        starting->MarkLost();
        return;
      }
      const bool unwinding = std::uncaught_exceptions() > 0;
      Finishing finishing(impl_, context_);
      try {
        std::string cause;
        try {
          cause = DroppedCompletionCause(unwinding, out_of_memory_so_far_);
        } catch (...) {
          thread::NoteOutOfMemory();  // only the text's copy can throw here
          cause = "out of memory";  // short enough to need no allocation
        }
        AnsweringScope answering(context_);
        holder_->Call(MakeThrownResponse<Answer>(cause));
      } catch (...) {
        // Nothing may leave a destructor, least of all while an exception
        // unwinds.
      }
    }
    LostCompletion(const LostCompletion&) = delete;
    LostCompletion& operator=(const LostCompletion&) = delete;

   private:
    std::weak_ptr<Impl> impl_;
    RequestContext context_;
    std::shared_ptr<RequestCallbackImpl<Answer>> holder_;
    // Where the process's record of out of memory stood as the request
    // began: only a shortage met since is said of its drop.
    std::uint64_t out_of_memory_so_far_ = thread::OutOfMemorySoFar();
  };

  // Marks the request whose holder is `starting` as being started by Add on
  // the calling thread for its lifetime, and records whether its completion
  // went uncalled meanwhile.
  class StartingScope {
   public:
    explicit StartingScope(const RequestCallback* starting) : starting_(starting), previous_(StartingOnThisThread()) {
      StartingOnThisThread() = this;
    }
    ~StartingScope() { StartingOnThisThread() = previous_; }
    StartingScope(const StartingScope&) = delete;
    StartingScope& operator=(const StartingScope&) = delete;

    // The scope on this thread, innermost first, that starts `holder`'s
    // request; null when none does.
    static StartingScope* Of(const RequestCallback* holder) {
      for (StartingScope* scope = StartingOnThisThread(); scope != nullptr; scope = scope->previous_) {
        if (scope->starting_ == holder) {
          return scope;
        }
      }
      return nullptr;
    }
    void MarkLost() { lost_ = true; }
    bool Lost() const { return lost_; }
    // Where the process's record of out of memory stood as the start began.
    std::uint64_t OutOfMemorySoFar() const { return out_of_memory_so_far_; }

   private:
    const RequestCallback* starting_;
    StartingScope* previous_;
    bool lost_ = false;
    std::uint64_t out_of_memory_so_far_ = thread::OutOfMemorySoFar();
  };

  static StartingScope*& StartingOnThisThread();

  // Answers the caller of a request whose registration or start threw, and
  // ends its context, if it was registered. Static, through `registry`:
  // once a request has started, its answer may have let the registry's
  // owner go, on another thread, before the start returns here.
  // Making the answer allocates nothing that could keep it from its
  // caller (MakeThrownResponse), so only the caller's callback can throw.
  template <typename Answer>
  static void AnswerThrown(const std::weak_ptr<Impl>& registry, const std::optional<RequestContext>& request,
                           RequestCallbackImpl<Answer>& holder, std::string_view cause);

  // Answers the caller of a request whose completion its start dropped
  // uncalled (unless a start that threw was answered already).
  template <typename Answer>
  static void AnswerLostInStart(const std::weak_ptr<Impl>& registry, const StartingScope& starting,
                                const std::optional<RequestContext>& request, RequestCallbackImpl<Answer>& holder);

  // Marks `context` as being answered on the calling thread for its
  // lifetime. The marks are linked through the scopes on the stack, so
  // marking allocates nothing: the thrown answer of a request out of
  // memory is marked and given all the same.
  class AnsweringScope {
   public:
    explicit AnsweringScope(const RequestContext& context);
    ~AnsweringScope();
    AnsweringScope(const AnsweringScope&) = delete;
    AnsweringScope& operator=(const AnsweringScope&) = delete;

   private:
    friend class PendingContexts;
    const RequestContext& context_;
    const AnsweringScope* previous_;
  };

  // The innermost scope answering a caller on this thread.
  static const AnsweringScope*& AnsweringOnThisThread();

  static bool IsAnsweredOnThisThread(const RequestContext& context);
  static bool IsAnsweredOnTheExitingThread(const RequestContext& context);

  // Waits for `context` to finish as CancelAllAndWait says; whether it did.
  static bool WaitForItsEnd(const RequestContext& context, std::chrono::milliseconds bound);

  // Runs the test pause, if one is set.
  static void PauseAfterStart();

  static void Remove(const std::weak_ptr<Impl>& impl, const RequestContext& context);

  std::shared_ptr<Impl> impl_;
};

template <typename Response>
std::function<void(Response)> PendingContexts::WrapCallback(
    const RequestContext& context, std::shared_ptr<RequestCallbackImpl<Response>> callback) const {
  std::weak_ptr<Impl> weak = impl_;
  auto lost = std::make_shared<LostCompletion<Response>>(weak, context, callback);
  return [weak = std::move(weak), context, callback = std::move(callback),
          lost = std::move(lost)](Response response) mutable {
    if (!callback) {
      return;  // this copy of the completion already ran
    }
    context.ResetOperationToken();
    {
      Finishing finishing(weak, context);
      AnsweringScope answering(context);
      callback->Call(std::move(response));
    }
    callback.reset();
    weak.reset();
  };
}

template <typename Answer>
void PendingContexts::AnswerThrown(const std::weak_ptr<Impl>& registry, const std::optional<RequestContext>& request,
                                   RequestCallbackImpl<Answer>& holder, std::string_view cause) {
  if (!request) {
    holder.Call(MakeThrownResponse<Answer>(cause));
    return;
  }
  request->ResetOperationToken();
  Finishing finishing(registry, *request);
  AnsweringScope answering(*request);
  holder.Call(MakeThrownResponse<Answer>(cause));
}

template <typename Answer>
void PendingContexts::AnswerLostInStart(const std::weak_ptr<Impl>& registry, const StartingScope& starting,
                                        const std::optional<RequestContext>& request,
                                        RequestCallbackImpl<Answer>& holder) {
  if (!starting.Lost() || holder.IsCalled()) {
    return;
  }
  // The cause stays a literal until the answer is made: a start that lost
  // its completion has mostly run out of memory, and may still be short of
  // it here.
  try {
    AnswerThrown<Answer>(registry, request, holder, DroppedCompletionCause(false, starting.OutOfMemorySoFar()));
  } catch (...) {
    // Only the caller's callback throws here, so it has been answered; Add
    // throws nothing.
  }
}

template <typename Response, typename Execute, typename Callback>
auto PendingContexts::Add(client::CancellationContext context, Execute execute, Callback callback,
                          client::FetchOptions fetch_option) {
  using Answer = std::conditional_t<std::is_void_v<Response>,
                                    typename detail::CallbackArgument<std::decay_t<Callback>>::type, Response>;
  using Completion = std::function<void(Answer)>;
  using StartAnswer = client::ApiResponse<client::CancellationToken, Error>;
  using Started = typename detail::StartResult<Execute, Completion>::type;
  constexpr bool kFormA = std::is_invocable_v<Execute&, client::CancellationContext, Completion>;
  constexpr bool kFormC = !kFormA && std::is_same_v<Started, StartAnswer>;
  static_assert(kFormA || kFormC || std::is_same_v<Started, client::CancellationToken>,
                "execute must be form A, B or C");

  auto holder = std::make_shared<RequestCallbackImpl<Answer>>(std::move(callback));
  std::optional<RequestContext> request;
  // Nothing below reaches this registry through `this` once the request has
  // started: its answer may let the owner go before the start returns.
  std::weak_ptr<Impl> registry = impl_;
  const auto answer_thrown = [&registry, &request, &holder](const std::string& cause) {
    AnswerThrown<Answer>(registry, request, *holder, cause);
  };

  StartingScope starting(holder.get());
  if constexpr (kFormC) {
    std::optional<Error> refused;
    bool closed = false;
    thread::RunOrFail(
        detail::kStartLogTag, "A request's start",
        [&] {
          request = AddContext(holder, context, fetch_option);
          if (!request) {
            closed = true;
            return;
          }
          Completion completion = WrapCallback<Answer>(*request, holder);
          StartAnswer started = execute(std::move(completion));
          if (!started.IsSuccessful()) {
            request->ResetOperationToken();
            request->MarkFinished();
            Remove(registry, *request);
            refused = started.GetError();
            return;
          }
          const client::CancellationToken token = started.GetResult();
          context.ExecuteOrCancelled([&token] { return token; }, [&token] { token.Cancel(); });
        },
        answer_thrown);
    if (closed) {
      return std::optional<Error>(Error::kRequestCancelled);
    }
    if (!refused) {
      AnswerLostInStart(registry, starting, request, *holder);
      PauseAfterStart();
    }
    return refused;
  } else {
    bool closed = false;
    thread::RunOrFail(
        detail::kStartLogTag, "A request's start",
        [&] {
          request = AddContext(holder, context, fetch_option);
          if (!request) {
            closed = true;
            return;
          }
          Completion completion = WrapCallback<Answer>(*request, holder);
          if constexpr (kFormA) {
            execute(context, std::move(completion));
          } else {
            const bool started =
                context.ExecuteOrCancelled([&execute, &completion] { return execute(completion); });
            if (!started) {
              completion(MakeCancelledResponse<Answer>());
            }
          }
        },
        answer_thrown);
    if (closed) {
      holder->Cancel();
      return;
    }
    AnswerLostInStart(registry, starting, request, *holder);
    PauseAfterStart();
  }
}

}  // namespace tesk::quellan::datastore
