#include "platform/authentication/NonceGenerator.h"

#include <boost/uuid/uuid_io.hpp>

namespace tesk::authentication {

std::string NonceGenerator::Generate() {
  std::lock_guard<std::mutex> lock(mutex_);
  return boost::uuids::to_string(generator_());
}

std::string GenerateNonce() {
  static NonceGenerator generator;
  return generator.Generate();
}

}  // namespace tesk::authentication
