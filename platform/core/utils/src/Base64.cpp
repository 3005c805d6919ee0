/*
 * Encodes bytes as Base64 text: Boost iterators regroup the input into 6-bit values and map each
 * to its character, and the string overload forwards to the pointer one.
 */
#include "platform/core/utils/Base64.h"

#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/transform_width.hpp>

namespace tesk::utils {
namespace {

using Base64Iterator =
    boost::archive::iterators::base64_from_binary<boost::archive::iterators::transform_width<const std::uint8_t*, 6, 8>>;

}  // namespace

std::string Base64Encode(const std::uint8_t* bytes, std::size_t size, bool skip_padding) {
  if (bytes == nullptr || size == 0) {
    return std::string();
  }
  // The iterators fill the last incomplete group with zero bits; the padding
  // is ours.
  std::string encoded(Base64Iterator(bytes), Base64Iterator(bytes + size));
  if (!skip_padding) {
    // The outer remainder turns 3 into 0 for whole groups: 4 bytes give 2 signs, 5 give 1 and 6
    // give none.
    encoded.append((3 - size % 3) % 3, '=');
  }
  return encoded;
}

std::string Base64Encode(const std::string& bytes, bool skip_padding) {
  return Base64Encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), skip_padding);
}

}  // namespace tesk::utils
