#include "mapsdk/datastore/client/AsyncResult.h"

#include <utility>

#include "mapsdk/datastore/common/CallersCode.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

AsyncResult::AsyncResult(std::shared_ptr<Block> block, std::optional<client::CancellationContext> context)
    : block_(std::move(block)), context_(std::move(context)) {}

AsyncResult& AsyncResult::operator=(AsyncResult&& other) noexcept {
  if (this != &other) {
    CancelIfUnheard();
    block_ = std::move(other.block_);
    context_ = std::move(other.context_);
  }
  return *this;
}

AsyncResult::~AsyncResult() { CancelIfUnheard(); }

void AsyncResult::CancelIfUnheard() noexcept {
  if (block_ && context_ && block_->StateIndex() == 0) {
    // Runs in the destructor: a cancel that throws (its token out of
    // memory) leaves the load running to an answer nobody reads.
    try {
      context_->CancelOperation();
    } catch (...) {
      thread::LogCaughtException("AsyncResult", "The cancel of a load let go of unheard",
                                 "threw, so the load runs on");
    }
  }
  block_.reset();
}

client::CancellationToken AsyncResult::Then(Block::Callback callback) {
  if (!block_) {
    return client::CancellationToken();
  }
  // What can run out of memory is made before the callback is handed on:
  // a Then that throws leaves the callback unheard and this result as it
  // was, so dropping it still cancels the load. Handing on throws nothing.
  Block::Callback guarded = CallersCode::Guarded("Then", std::move(callback));
  client::CancellationToken token;
  if (context_) {
    token = client::CancellationToken([context = *context_]() mutable { context.CancelOperation(); });
  }
  std::shared_ptr<Block> block = std::move(block_);
  block->SetCallback(std::move(guarded));
  return token;
}

}  // namespace tesk::quellan::datastore
