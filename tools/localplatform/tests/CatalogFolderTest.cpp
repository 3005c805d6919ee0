/*
 * Checks how CatalogFolder loads a manifest with its blobs, and which manifests it refuses. The
 * good case loads a folder made by CatalogFolderWriter from SmallSample; the bad ones are written
 * by hand as JSON text, since the writer has no means to produce most of them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TempDirectory.h"
#include "tools/localplatform/CatalogFolder.h"
#include "tools/localplatform/tests/CatalogFolderWriter.h"

namespace tesk::localplatform::testing {
namespace {

TEST(CatalogFolderTest, ReadsTheManifestIntoMaps) {
  test::TempDirectory folder;
  CatalogFolderWriter::Write(folder.Path(), SmallSample());
  std::string error;
  const auto loaded = CatalogFolder::Load(folder.Path(), error);
  ASSERT_TRUE(loaded.has_value()) << error;
  ASSERT_EQ(loaded->Catalogs().size(), 2u);
  const auto* ulvo = loaded->Find(kUlvo);
  ASSERT_NE(ulvo, nullptr);
  EXPECT_EQ(ulvo->versions.size(), 2u);
  // Index 1 is version 180; the count is the length of the "configuration" list there.
  EXPECT_EQ(ulvo->versions[1].partition_counts.at("configuration"), 3);
  const auto& rendering = ulvo->blobs.at("rendering");
  ASSERT_EQ(rendering.size(), 2u);
  // The rendering bundle has different bytes at 179 and 180, so the layer holds two blobs, each
  // with the version at which its handle first appears.
  EXPECT_EQ(rendering.at(CatalogFolderWriter::Handle("rendering bundle at 179")).first_version, 179);
  EXPECT_EQ(*rendering.at(CatalogFolderWriter::Handle("rendering bundle at 180, changed")).bytes,
            "rendering bundle at 180, changed");
  // A blob listed at both versions counts from the first.
  EXPECT_EQ(ulvo->blobs.at("configuration").at(CatalogFolderWriter::Handle("groups")).first_version, 179);
  EXPECT_EQ(loaded->Find("vkn:varnok:data::tesk-varnok:nosuch"), nullptr);
}

TEST(CatalogFolderTest, RefusesManifestsThatNameOtherFilesOrBreakTheBounds) {
  const std::string handle = CatalogFolderWriter::Handle("x");
  // Builds a manifest with one partition whose handle belongs to the content "x". By default the
  // size is 1 and there is one version, so a case spells out just what it wants to vary.
  const auto manifest = [&](const std::string& file, const std::string& size = "1",
                            const std::string& versions = R"([{"version":1,"timestamp":0,"dependencies":[],"partitionCounts":{}}])") {
    return R"({"format":1,"catalogs":[{"vkn":"v","versions":)" + versions +
           R"(,"layers":{"l":{"1":[{"partition":"p","version":1,"dataHandle":")" + handle +
           R"(","dataSize":)" + size + R"(,"compressedDataSize":1,"crc":"c","checksum":"s","file":")" + file +
           R"("}]}}}]})";
  };
  // The path cases cover steps out of "blobs/", absolute and nested paths and names that are not
  // lowercase; the others break sizes, version order or the document itself.
  const std::pair<const char*, std::string> cases[] = {
      {"step up", manifest("blobs/../outside")},
      {"dot dot", manifest("blobs/..")},
      {"absolute", manifest("/etc/hostname")},
      {"other folder", manifest("other/" + handle)},
      {"nested", manifest("blobs/a/" + handle)},
      {"upper case", manifest("blobs/ABC")},
      {"missing file", manifest("blobs/nosuch")},
      {"size differs", manifest("blobs/" + handle, "2")},
      {"size beyond 32 bits", manifest("blobs/" + handle, "4294967296")},
      {"versions not ascending",
       manifest("blobs/" + handle, "1",
                R"([{"version":2,"timestamp":0,"dependencies":[],"partitionCounts":{}},)"
                R"({"version":1,"timestamp":0,"dependencies":[],"partitionCounts":{}}])")},
      {"not JSON", "{"},
      {"other format", R"({"format":2,"catalogs":[]})"},
  };
  for (const auto& [name, text] : cases) {
    test::TempDirectory folder;
    std::filesystem::create_directories(folder.Join("blobs"));
    std::ofstream(folder.Join("blobs/" + handle)) << "x";
    // This file really exists and has the stated size of 1, so "blobs/../outside" can't be refused
    // merely because nothing is there or the size differs.
    std::ofstream(folder.Join("outside")) << "x";
    std::ofstream(folder.Join("manifest.json")) << text;
    std::string error;
    EXPECT_FALSE(CatalogFolder::Load(folder.Path(), error).has_value()) << name;
    // A refusal must also explain itself, so the message is checked along with the missing result.
    EXPECT_FALSE(error.empty()) << name;
  }
  // A folder without a manifest.json is refused too.
  test::TempDirectory empty;
  std::string error;
  EXPECT_FALSE(CatalogFolder::Load(empty.Path(), error).has_value());
}

}  // namespace
}  // namespace tesk::localplatform::testing
