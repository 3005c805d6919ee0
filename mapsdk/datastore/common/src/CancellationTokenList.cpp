/*
 * Keeps cancellation tokens under numbers drawn from one process-wide counter, so two lists never
 * share a number.
 */
#include "mapsdk/datastore/common/CancellationTokenList.h"

#include <atomic>
#include <utility>

namespace tesk::quellan::datastore {
namespace {
std::atomic<std::uint64_t> next_token_number{0};
}  // namespace

std::uint64_t CancellationTokenList::Add(client::CancellationToken token) {
  const std::uint64_t number = next_token_number.fetch_add(1);
  std::lock_guard<std::mutex> lock(mutex_);
  tokens_.emplace(number, std::move(token));
  return number;
}

// The tokens stay listed, so the result says whether there were any, not whether something was
// still running.
bool CancellationTokenList::CancelAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [number, token] : tokens_) {
    token.Cancel();
  }
  return !tokens_.empty();
}

}  // namespace tesk::quellan::datastore
