#pragma once

#include <cstddef>
#include <string>

namespace tesk::localplatform {

/// `byte_count` bytes from getrandom(2) as lower-case hexadecimal text (two
/// digits per byte). Throws std::system_error when getrandom fails.
std::string RandomHex(std::size_t byte_count);

}  // namespace tesk::localplatform
