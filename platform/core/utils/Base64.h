#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tesk::utils {

/// Standard Base64 with the "+/" alphabet; "=" padding unless `skip_padding`.
/// No bytes (or a null pointer) give the empty text.
std::string Base64Encode(const std::uint8_t* bytes, std::size_t size, bool skip_padding = false);
std::string Base64Encode(const std::string& bytes, bool skip_padding = false);

}  // namespace tesk::utils
