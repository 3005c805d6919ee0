#pragma once

namespace tesk::test {

/// The catalog the data service tests read from.
inline constexpr char kCatalog[] = "vkn:local:data::acct:roads";

}  // namespace tesk::test
