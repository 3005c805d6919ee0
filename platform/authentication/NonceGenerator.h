#pragma once

#include <mutex>
#include <string>

#include <boost/uuid/random_generator.hpp>

namespace tesk::authentication {

/// Draws OAuth nonces: random version-4 UUIDs in their 36-character text
/// form, from the operating system's random source (getrandom). Draws are
/// serialised. A failing source raises boost::uuids::entropy_error.
class NonceGenerator {
 public:
  std::string Generate();

 private:
  std::mutex mutex_;
  boost::uuids::random_generator generator_;
};

/// A nonce from the token endpoint's process-wide generator.
std::string GenerateNonce();

}  // namespace tesk::authentication
