/*
 * Keeps issued tokens with their expiry times in one list, guarded by a mutex. Expired entries are
 * dropped when the next token is issued, so IsValid has to check the expiry itself.
 */
#include "tools/localplatform/TokenStore.h"

#include <algorithm>

#include "tools/localplatform/ConstantTime.h"
#include "tools/localplatform/RandomHex.h"

namespace tesk::localplatform {

std::string TokenStore::Issue(std::int64_t now, std::int64_t lifetime_seconds) {
  std::string token = RandomHex(32);
  std::lock_guard<std::mutex> lock(mutex_);
  tokens_.erase(std::remove_if(tokens_.begin(), tokens_.end(),
                               [now](const Entry& entry) { return entry.expires_at <= now; }),
                tokens_.end());
  // Entries are appended and removal keeps their order, so the front one was issued longest ago
  // and makes room.
  if (tokens_.size() >= kMaxTokens) {
    tokens_.erase(tokens_.begin());
  }
  tokens_.push_back({token, now + lifetime_seconds});
  return token;
}

bool TokenStore::IsValid(std::string_view token, std::int64_t now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every entry is compared in full, so the time taken tells nothing about
  // which token came close.
  bool valid = false;
  for (const Entry& entry : tokens_) {
    const bool same = ConstantTimeEquals(entry.token, token);
    // The expiry second itself is already too late, matching the `<=` in Issue.
    valid = valid || (same && now < entry.expires_at);
  }
  return valid;
}

}  // namespace tesk::localplatform
