#pragma once

namespace tesk::client {

/// The result of operations that answer no value.
struct ApiNoResult {};

}  // namespace tesk::client
