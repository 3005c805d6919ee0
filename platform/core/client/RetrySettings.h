#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/core/client/ExponentialBackdownStrategy.h"
#include "platform/core/client/HttpResponse.h"

namespace tesk::client {

/// Whether a failed response is worth another attempt: 429, 500 to 599, and
/// the network's input/output error (-1), offline (-4), time-out (-7) and
/// overload (-8). Everything else, 408 and cancellation (-5) among it, is
/// final.
bool DefaultRetryCondition(const HttpResponse& response);

/// How often a failed call is repeated, how long the client waits between
/// attempts and which time-outs every request carries.
struct RetrySettings {
  /// (initial period, retry count) to the wait before the next attempt.
  using BackdownStrategy = std::function<std::chrono::milliseconds(std::chrono::milliseconds, std::uint64_t)>;
  /// Whether a failed response is worth another attempt; never empty.
  using RetryCondition = std::function<bool(const HttpResponse&)>;

  /// Repeated attempts after the first one: a call sends at most
  /// max_attempts + 1 requests.
  std::int32_t max_attempts = 3;
  /// Seconds one attempt waits for its response; also the budget for the sum
  /// of all back-off waits of a call.
  std::int32_t timeout = 60;
  /// Milliseconds, written into every request's network settings.
  std::int64_t connection_timeout = 30000;
  /// Milliseconds, written into every request's network settings.
  std::int64_t transfer_timeout = 30000;
  /// Milliseconds: the first back-off wait and the back-off strategy's input.
  std::int32_t initial_backdown_period = 200;
  BackdownStrategy backdown_strategy = ExponentialBackdownStrategy();
  RetryCondition retry_condition = DefaultRetryCondition;
};

}  // namespace tesk::client
