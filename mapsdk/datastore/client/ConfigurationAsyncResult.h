#pragma once

#include <memory>
#include <optional>

#include "mapsdk/datastore/client/CatalogsConfigurationRequest.h"
#include "mapsdk/datastore/client/ControlBlock.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"

namespace tesk::quellan::datastore {

/// The handle of GetCatalogsConfiguration's answer: attach one callback with
/// Then, or wait with Wait. The callback runs once: at once on the calling
/// thread when the answer is already there, else on the thread of the last
/// catalog's answer (with the block's mutex held: it must not call into this
/// result). Movable, not copyable.
class ConfigurationAsyncResult {
 public:
  using Response = client::ApiResponse<CatalogsConfigurationResult, Error>;
  using Block = ControlBlock<Response>;

  ConfigurationAsyncResult(std::shared_ptr<Block> block, std::optional<client::CancellationContext> context);

  /// The token cancels every catalog's request; empty when nothing runs.
  /// May throw std::bad_alloc, before the callback is handed on: the
  /// callback is then never called, and the result stays as it was.
  client::CancellationToken Then(Block::Callback callback);
  /// Blocks until the answer is there. May throw std::bad_alloc, before it
  /// waits: the result then stays as it was.
  Response Wait();

 private:
  std::shared_ptr<Block> block_;
  std::optional<client::CancellationContext> context_;
};

}  // namespace tesk::quellan::datastore
