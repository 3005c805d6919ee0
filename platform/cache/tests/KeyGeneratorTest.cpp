/*
 * Pins the exact text of the keys that KeyGenerator builds and the forms that ReservedKeys
 * recognises. Expected keys are spelled out as literals, so a changed order, separator or closing
 * segment fails here. Parts are joined with "::" and the kind of key comes last. Where cases sit
 * in a table, SCOPED_TRACE names the failing row, and EXPECT lets the remaining rows still run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/cache/KeyGenerator.h"
#include "platform/cache/ReservedKeys.h"
#include "platform/core/geo/TileKey.h"

namespace {
using tesk::cache::KeyGenerator;
using tesk::cache::ReservedKeys;
using tesk::geo::TileKey;

const std::string kVkn = "vkn:varnok:data::acct:cat";

TEST(KeyGeneratorTest, VersionSegmentOnlyWhenGiven) {
  struct Case {
    std::optional<std::int64_t> version;
    std::string partition_key;
    std::string partitions_key;
    std::string quad_tree_key;
  };
  // Only nullopt drops the version, together with its separator; 0 and negative numbers count as
  // given and are printed. In the quad tree key the version stands between the tile id and the
  // closing number.
  const Case cases[] = {
      {std::nullopt, kVkn + "::layer::p::partition", kVkn + "::layer::partitions", kVkn + "::layer::1::4::quadtree"},
      {0, kVkn + "::layer::p::0::partition", kVkn + "::layer::0::partitions", kVkn + "::layer::1::0::4::quadtree"},
      {-3, kVkn + "::layer::p::-3::partition", kVkn + "::layer::-3::partitions",
       kVkn + "::layer::1::-3::4::quadtree"},
      {INT64_MAX, kVkn + "::layer::p::9223372036854775807::partition",
       kVkn + "::layer::9223372036854775807::partitions", kVkn + "::layer::1::9223372036854775807::4::quadtree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? std::to_string(*c.version) : "none");
    EXPECT_EQ(KeyGenerator::CreatePartitionKey(kVkn, "layer", "p", c.version), c.partition_key);
    EXPECT_EQ(KeyGenerator::CreatePartitionsKey(kVkn, "layer", c.version), c.partitions_key);
    // The root tile has no row or column bits, so its id is the marker bit alone: 1.
    EXPECT_EQ(KeyGenerator::CreateQuadTreeKey(kVkn, "layer", TileKey(0, 0, 0), c.version, 4), c.quad_tree_key);
  }
}

TEST(KeyGeneratorTest, OtherShapes) {
  EXPECT_EQ(KeyGenerator::CreateApiKey(kVkn, "query", "v1"), kVkn + "::query::v1::api");
  EXPECT_EQ(KeyGenerator::CreateCatalogKey(kVkn), kVkn + "::catalog");
  EXPECT_EQ(KeyGenerator::CreateLatestVersionKey(kVkn), kVkn + "::latestVersion");
  EXPECT_EQ(KeyGenerator::CreateDataHandleKey(kVkn, "layer", "4eed6ed1-0d32"), kVkn + "::layer::4eed6ed1-0d32::Data");
  // The tile part is the tile id (quad key with its marker bit): row 1,
  // column 2 at level 2 is 0b1'01'10 = 22.
  EXPECT_EQ(KeyGenerator::CreateQuadTreeKey(kVkn, "layer", TileKey(1, 2, 2), 5, 4),
            kVkn + "::layer::22::5::4::quadtree");
}

TEST(KeyGeneratorTest, PartsAreJoinedUnchanged) {
  // Empty parts stay empty segments; separators inside parts are not escaped.
  EXPECT_EQ(KeyGenerator::CreatePartitionKey("", "", "", std::nullopt), "::::::partition");
  // Joining cannot be undone: parts "a::b", "c" and parts "a", "b::c" give the same text.
  EXPECT_EQ(KeyGenerator::CreateDataHandleKey("a::b", " l ", "h/::x"), "a::b:: l ::h/::x::Data");
}

TEST(ReservedKeysTest, RecognisesReservedForms) {
  struct Case {
    std::string key;
    bool expiry;
    bool internal;
  };
  // The expiry form is a matter of the ending "::expiry", the internal form of the beginning
  // "internal::". The two are independent, so a key can be both, as in the last row.
  const Case cases[] = {
      {"k::expiry", true, false},
      {"::expiry", true, false},
      {"k::expiry::Data", false, false},
      {"k:expiry", false, false},
      {"internal::", false, true},
      {"internal:", false, false},
      {"xinternal::a", false, false},
      {"internal::protected::protected_data", false, true},
      {"internal::a::expiry", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ReservedKeys::IsExpiryKey(c.key), c.expiry);
    EXPECT_EQ(ReservedKeys::IsInternalKey(c.key), c.internal);
  }
  EXPECT_EQ(ReservedKeys::ExpiryKey("a::b"), "a::b::expiry");
  // The built-in keys have to keep the internal prefix, or they would pass for ordinary ones.
  EXPECT_TRUE(ReservedKeys::IsInternalKey(ReservedKeys::kProtectedDataKey));
  EXPECT_TRUE(ReservedKeys::IsInternalKey(ReservedKeys::kLruListKey));
}

}  // namespace
