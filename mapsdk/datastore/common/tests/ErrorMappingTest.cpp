/*
 * Pins the translation of platform codes to data store errors as a table of raw numbers, so that
 * renumbering either enum fails here.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "mapsdk/datastore/common/ToDataStoreError.h"

namespace {
using tesk::client::ErrorCode;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::ErrorToString;
using tesk::quellan::datastore::ToDataStoreError;

TEST(ToDataStoreErrorTest, MapsEveryPlatformCode) {
  const struct {
    std::int32_t code;
    std::int32_t error;
  } cases[] = {
      {1, 9},   {2, 8},   {3, 10},  {4, 11},  {5, 12},  {6, 13}, {7, 14},   {8, 15},
      {9, 3},   {10, 16}, {11, 17}, {12, 23}, {13, 30}, {14, 21}, {15, 6}, {16, 31}, {0, 20}, {17, 20}, {255, 20},
  };
  // Codes without an error of their own, 0, 17 and 255 here, come out as 20, kUnknown.
  for (const auto& c : cases) {
    const Error mapped = ToDataStoreError(static_cast<ErrorCode>(c.code));
    EXPECT_EQ(static_cast<std::int32_t>(mapped), c.error)
        << "code " << c.code << " gave " << ErrorToString(mapped);
  }
}

}  // namespace
