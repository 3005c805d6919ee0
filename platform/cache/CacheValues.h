#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/any.hpp>

namespace tesk::cache {

/// A value as it travels through a cache. Null means no value; nobody changes
/// the bytes after handing them to a cache.
using SharedBytes = std::shared_ptr<std::vector<std::uint8_t>>;

/// Keys or key prefixes, in order.
using KeyList = std::vector<std::string>;

/// Gives the text to store for a value that the caller passes alongside.
using ValueEncoder = std::function<std::string()>;

/// Turns stored text back into a value.
using ValueDecoder = std::function<boost::any(const std::string&)>;

}  // namespace tesk::cache
