#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/core/client/CancellationToken.h"

namespace tesk::quellan::datastore {

/// The start tokens of the sub-requests of one fanned-out request, each
/// kept under a number from one process-wide counter that only grows.
/// Any thread may add and cancel; the list has its own mutex.
class CancellationTokenList {
 public:
  /// Keeps `token`; answers its number.
  std::uint64_t Add(client::CancellationToken token);

  /// Cancels every kept token in number order; they stay kept. True when
  /// the list held any token.
  bool CancelAll();

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, client::CancellationToken> tokens_;
};

}  // namespace tesk::quellan::datastore
