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
  std::shared_ptr<Block> block = std::move(block_);
  if (!block) {
    return client::CancellationToken();
  }
  block->SetCallback(CallersCode::Guarded("Then", std::move(callback)));
  if (!context_) {
    return client::CancellationToken();
  }
  return client::CancellationToken([context = *context_]() mutable { context.CancelOperation(); });
}

}  // namespace tesk::quellan::datastore
