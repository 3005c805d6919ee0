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

/// Encodes outside text (a resource name, a layer id) as one path segment:
/// as UrlEncode, but ':' stays as it is, so ordinary names keep their form
/// while '/', '?' and '#' can no longer change the path or add a query. A
/// segment of "." or ".." is encoded whole, so it cannot step up the path.
std::string UrlEncodePathSegment(const std::string& text);

}  // namespace tesk::utils
