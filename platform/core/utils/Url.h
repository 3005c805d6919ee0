#pragma once

#include <map>
#include <string>

namespace tesk::utils {

/// Query parameters in key order, equal keys in insertion order.
using QueryParameters = std::multimap<std::string, std::string>;

/// The base URL, then the path, then every parameter as encoded key "="
/// encoded value, the first after "?" and the others after "&". Base URL and
/// path are taken as they are: encoding outside text in a path is the
/// caller's job.
std::string CreateUrl(const std::string& base_url, const std::string& path, const QueryParameters& parameters);

/// Percent-encodes every byte outside letters, digits and "-._~", with
/// upper-case hexadecimal digits; a space becomes "%20".
std::string UrlEncode(const std::string& text);

}  // namespace tesk::utils
