#pragma once

#include <memory>
#include <optional>

#include "mapsdk/datastore/client/ControlBlock.h"
#include "mapsdk/datastore/client/TileLoadResult.h"
#include "mapsdk/datastore/common/Error.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"

namespace tesk::quellan::datastore {

/// The handle of a client load's answer. The caller attaches one callback
/// with Then, which runs once with the answer: at once on the calling thread
/// when the answer is already there, else on the thread that completes the
/// load (with the block's mutex held: it must not call into this result).
/// An exception it lets out is caught there and logged as an error; the
/// load ends as if the callback had returned.
///
/// Dropping a result that nobody listened to while the load still runs
/// cancels the load; once Then was called, or the answer arrived, dropping
/// it cancels nothing. Movable, not copyable.
class AsyncResult {
 public:
  using Response = client::ApiResponse<TileLoadResult, Error>;
  using Block = ControlBlock<Response>;

  AsyncResult(std::shared_ptr<Block> block, std::optional<client::CancellationContext> context);
  AsyncResult(AsyncResult&&) noexcept = default;
  AsyncResult& operator=(AsyncResult&&) noexcept;
  AsyncResult(const AsyncResult&) = delete;
  AsyncResult& operator=(const AsyncResult&) = delete;
  ~AsyncResult();

  /// Hands the callback to the control block, which this result gives up.
  /// The token cancels the load's context; it is empty when the load has
  /// none (answered at once, or refused). A second Then does nothing and
  /// answers an empty token. May throw std::bad_alloc, before the callback
  /// is handed on: the callback is then never called, and the result stays
  /// as it was (dropping it cancels the load).
  client::CancellationToken Then(Block::Callback callback);

  /// Whether the load started a server request that can be cancelled.
  bool HasCancellationContext() const { return context_.has_value(); }

 private:
  void CancelIfUnheard() noexcept;

  std::shared_ptr<Block> block_;
  std::optional<client::CancellationContext> context_;
};

}  // namespace tesk::quellan::datastore
