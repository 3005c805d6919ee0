/*
 * Tests the compact binary index of a quad tree, both when it is built from the service's JSON and
 * when it is loaded from stored bytes. FromJson and FromBytes stand for these two ways in, and
 * RootOnlyBytes gives a reference buffer that the damage tests alter byte by byte. The buffer
 * holds a 16-byte header, 8 bytes per sub entry, 16 bytes per parent entry and then the data
 * records that the entries point to. A null index means that the input was refused, while an index
 * without entries is a valid answer saying that there is no data.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dataservice/read/QuadTreeIndex.h"
#include "tests/support/LogCapture.h"

namespace tesk::dataservice::read {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Defaults to the level 0 tile as root with depth 4. The text after a refusal is wanted by one
// test, so refusal may stay null.
QuadTreeIndex FromJson(const std::string& json, geo::TileKey root = geo::TileKey(0, 0, 0), std::int32_t depth = 4,
                       std::string* refusal = nullptr) {
  std::istringstream stream(json);
  return QuadTreeIndex(root, depth, stream, refusal);
}

// The bytes are copied, so a test can go on changing its own buffer.
QuadTreeIndex FromBytes(const Bytes& bytes) { return QuadTreeIndex(std::make_shared<Bytes>(bytes)); }

// Writes the lowest byte first: 0x18 with width 4 becomes 18 00 00 00. A width above 8 would shift
// a 64-bit value by 64 or more, which is undefined.
void Append(Bytes& bytes, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

// The index of one root entry with handle "h", as written by hand.
Bytes RootOnlyBytes() {
  Bytes bytes;
  Append(bytes, 1, 8);       // root quad key
  Append(bytes, 0, 2);       // reserved
  Append(bytes, 4, 1);       // depth
  Append(bytes, 0, 1);       // parents
  Append(bytes, 1, 2);       // subs
  Append(bytes, 0, 2);       // zero
  Append(bytes, 1, 2);       // sub quad key of the root
  Append(bytes, 0, 2);       // zero
  // Offset 24 is the 16-byte header plus one 8-byte sub entry, so the record follows the table
  // directly.
  Append(bytes, 0x18, 4);    // data offset
  // Three 8-byte fields of -1, the value for a member that the answer did not have.
  bytes.insert(bytes.end(), 24, 0xFF);  // version, sizes: -1
  // The handle "h" with its NUL, then three empty strings of one NUL each; the crc is the last.
  for (const char c : {'h', '\0', '\0', '\0', '\0'}) {
    bytes.push_back(static_cast<std::uint8_t>(c));
  }
  return bytes;
}

TEST(QuadTreeIndexTest, WritesTheKnownBytesAndReadsThemBack) {
  const Bytes expected = RootOnlyBytes();
  // 16 header + 8 sub entry + 24 fixed fields + 5 string bytes = 53.
  ASSERT_EQ(expected.size(), 53u);
  const auto built = FromJson(R"({"subQuads":[{"subQuadKey":"1","dataHandle":"h"}],"parentQuads":[]})");
  ASSERT_FALSE(built.IsNull());
  // Comparing with bytes written by hand catches a change of layout that a round trip would hide,
  // since writer and reader could change together.
  EXPECT_EQ(*built.GetRawData(), expected);

  const auto loaded = FromBytes(expected);
  const auto root = loaded.Find(geo::TileKey(0, 0, 0), false);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->tile_key, geo::TileKey(0, 0, 0));
  EXPECT_EQ(root->data_handle, "h");
  EXPECT_EQ(root->version, -1);
  EXPECT_EQ(root->data_size, -1);
  EXPECT_EQ(root->compressed_data_size, -1);
  // The tile is a child of the root without an entry, and without aggregation the root does not
  // stand in for it.
  EXPECT_FALSE(loaded.Find(geo::TileKey(0, 1, 1), false).has_value());
}

TEST(QuadTreeIndexTest, AnswersThatAreNoIndex) {
  // Both lists have to be present and be arrays, and text after the closing brace spoils an
  // otherwise good answer.
  for (const char* json : {"{}", "not json", "[]", R"({"subQuads":[],"parentQuads":[]} x)", "", R"({"subQuads":[]})",
                           R"({"parentQuads":[]})", R"({"subQuads":{},"parentQuads":[]})"}) {
    SCOPED_TRACE(json);
    EXPECT_TRUE(FromJson(json).IsNull());
  }
  // With both lists present but empty the index exists and is just its header.
  const auto empty = FromJson(R"({"subQuads":[],"parentQuads":[]})");
  ASSERT_FALSE(empty.IsNull());
  EXPECT_EQ(empty.GetRawData()->size(), 16u);
  EXPECT_FALSE(empty.Find(geo::TileKey(0, 0, 0), true).has_value());
  EXPECT_TRUE(empty.GetIndexData(QuadTreeIndex::kAll).empty());
}

TEST(QuadTreeIndexTest, TooManyEntriesGiveTheNullIndex) {
  std::string parents = R"({"subQuads":[],"parentQuads":[)";
  // The header keeps the parent count in one byte, so 255 is the most it can say; 256 would be
  // stored as 0.
  for (int i = 0; i < 256; ++i) {
    parents += std::string(i == 0 ? "" : ",") + R"({"partition":"1","dataHandle":"p"})";
  }
  EXPECT_TRUE(FromJson(parents + "]}").IsNull());
}

// One element damaged on its way refuses the whole answer: an index built
// from the rest would answer "no data" for the tiles the element named.
TEST(QuadTreeIndexTest, AnElementWithoutWhatTheReaderNeedsRefusesTheAnswer) {
  struct Case {
    std::string sub;
    std::string parent;
    std::string reason;
  };
  const std::string good_sub = R"({"subQuadKey":"4","dataHandle":"b"})";
  const std::string good_parent = R"({"partition":"1","dataHandle":"p"})";
  // A sub key is a leading 1 bit followed by two bits per level, so 1 and 4 to 7 name tiles and
  // "2" does not. "65536" has that form but needs more than the 2 bytes of a sub entry. Keys must
  // be strings that are digits to the end, hence the refusal of 5 and "5x". A negative version is
  // refused as well, since -1 is how the index marks a missing one. The partition of twenty nines
  // exceeds 64 bits.
  const Case cases[] = {
      {R"({"subQuqdKey":"5","dataHandle":"a"})", good_parent, R"("subQuadKey" is missing)"},
      {R"({"subQuadKey":"5","dataHa~dle":"a"})", good_parent, R"("dataHandle" is missing)"},
      {R"({"subQuadKey":"5","dataHandle":""})", good_parent, R"("dataHandle" is not a data handle)"},
      {R"({"subQuadKey":"5","dataHandle":7})", good_parent, R"("dataHandle" is not a data handle)"},
      {R"({"subQuadKey":5,"dataHandle":"a"})", good_parent, R"("subQuadKey" names no tile)"},
      {R"({"subQuadKey":"2","dataHandle":"a"})", good_parent, R"("subQuadKey" names no tile)"},
      {R"({"subQuadKey":"65536","dataHandle":"a"})", good_parent, R"("subQuadKey" names no tile)"},
      {R"({"subQuadKey":"5x","dataHandle":"a"})", good_parent, R"("subQuadKey" names no tile)"},
      {R"({"subQuadKey":"5","dataHandle":"a","crc":"d40du1f3"})", good_parent, R"("crc" is not 1 to 8 hex)"},
      {R"({"subQuadKey":"5","dataHandle":"a","crc":"d40de1f30"})", good_parent, R"("crc" is not 1 to 8 hex)"},
      {R"({"subQuadKey":"5","dataHandle":"a","crc":""})", good_parent, R"("crc" is not 1 to 8 hex)"},
      {R"({"subQuadKey":"5","dataHandle":"a","checksum":"3a9g"})", good_parent, R"("checksum" is not hex)"},
      {R"({"subQuadKey":"5","dataHandle":"a","version":-5})", good_parent, R"("version" is not an integer)"},
      {R"({"subQuadKey":"5","dataHandle":"a","version":3.0})", good_parent, R"("version" is not an integer)"},
      {R"({"subQuadKey":"5","dataHandle":"a","dataSize":"7"})", good_parent, R"("dataSize" is not an integer)"},
      {R"({"subQuadKey":"5","dataHandle":"a","compressedDataSize":-1})", good_parent,
       R"("compressedDataSize" is not an integer)"},
      {R"("5")", good_parent, "is not an object"},
      {good_sub, R"({"dataHandle":"no partition"})", R"("partition" is missing)"},
      {good_sub, R"({"partition":"99999999999999999999","dataHandle":"big"})", R"("partition" names no tile)"},
  };
  for (const Case& c : cases) {
    // The damaged element comes after a good one, so a reader that kept the entries read so far
    // would not give the null index expected here.
    const std::string json = R"({"subQuads":[)" + good_sub + "," + c.sub + R"(],"parentQuads":[)" + c.parent + "]}";
    SCOPED_TRACE(json);
    std::string refusal;
    EXPECT_TRUE(FromJson(json, geo::TileKey(0, 0, 0), 4, &refusal).IsNull());
    EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
  }
}

TEST(QuadTreeIndexTest, MetadataMembersAreTakenAndUnknownMembersAllowed) {
  // Unknown members may hold nested values or null, within an element as well as beside the lists,
  // without the answer being refused.
  const auto index = FromJson(
      R"({"subQuads":[{"subQuadKey":"1","dataHandle":"a","version":0,"dataSize":8589934592,"crc":"D40de1f3",)"
      R"("checksum":"0123abcdef","additionalMetadata":"m","compressedDataSize":5,"later":{"x":[1]}}],)"
      R"("parentQuads":[],"nextPage":null})");
  const auto all = index.GetIndexData(QuadTreeIndex::kAll);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].data_handle, "a");
  // Version 0 is a real value and must stay distinct from -1, which means absent.
  EXPECT_EQ(all[0].version, 0);
  // 8589934592 is 2^33, so a size cut to 32 bits would come back as 0.
  EXPECT_EQ(all[0].data_size, 8589934592);
  EXPECT_EQ(all[0].compressed_data_size, 5);
  EXPECT_EQ(all[0].crc, "D40de1f3");
  EXPECT_EQ(all[0].checksum, "0123abcdef");
  EXPECT_EQ(all[0].additional_metadata, "m");
}

TEST(QuadTreeIndexTest, RecordWithoutCrcReadsWithAnEmptyCrc) {
  Bytes bytes = RootOnlyBytes();
  // The buffer now ends with the string before the crc, at 52 bytes. The reader has to take the
  // end of the buffer as an empty crc and not reject the record.
  bytes.pop_back();  // the crc's NUL
  const auto found = FromBytes(bytes).Find(geo::TileKey(0, 0, 0), false);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->data_handle, "h");
  EXPECT_EQ(found->crc, "");
}

TEST(QuadTreeIndexTest, DamagedBuffersStayWithinTheirBytes) {
  Bytes truncated = RootOnlyBytes();
  // The header and the sub entry survive, but just 6 bytes of the record that starts at 24 are
  // left.
  truncated.resize(30);
  EXPECT_FALSE(FromBytes(truncated).Find(geo::TileKey(0, 0, 0), true).has_value());

  Bytes far_offset = RootOnlyBytes();
  // The offset field takes bytes 20 to 23, lowest first, so the two changes make it 0x7F0000FF.
  far_offset[20] = 0xFF;  // data offset beyond the buffer
  far_offset[23] = 0x7F;
  EXPECT_FALSE(FromBytes(far_offset).Find(geo::TileKey(0, 0, 0), false).has_value());
  EXPECT_TRUE(FromBytes(far_offset).GetIndexData(QuadTreeIndex::kAll).empty());

  Bytes many_subs = RootOnlyBytes();
  // Byte 12 is the low byte of the sub count. 255 entries would need 16 + 255 * 8 = 2056 bytes,
  // and the buffer has 53, so it is refused on loading.
  many_subs[12] = 0xFF;  // more sub entries than bytes
  EXPECT_TRUE(FromBytes(many_subs).IsNull());
  // One byte less than the header.
  EXPECT_TRUE(FromBytes(Bytes(15, 0)).IsNull());
  EXPECT_TRUE(QuadTreeIndex(nullptr).IsNull());
}

// Root at level 2 (row 1, column 1), entries two levels below and above.
class QuadTreeLookupTest : public ::testing::Test {
 protected:
  // Has to stay the first member, as child_ and index_ are initialised from it in order of
  // declaration.
  const geo::TileKey root_{1, 1, 2};
  const geo::TileKey child_ = root_.GetChild(3);
  // Sub key 7 is binary 1 11, child 3 of the root. Among the parents, "1" is the level 0 tile and
  // "4" is row 0, column 0 at level 1, the root's direct parent.
  const QuadTreeIndex index_ = FromJson(
      R"({"subQuads":[{"subQuadKey":"1","dataHandle":"root"},{"subQuadKey":"7","dataHandle":"child"}],)"
      R"("parentQuads":[{"partition":"1","dataHandle":"world"},{"partition":"4","dataHandle":"level1"}]})",
      root_);
};

TEST_F(QuadTreeLookupTest, AggregatedFindAnswersTheClosestAncestor) {
  const geo::TileKey grandchild = child_.GetChild(0).GetChild(2);
  // The grandchild lies two levels below the child, the closest tile with an entry, and an exact
  // lookup does not climb.
  EXPECT_FALSE(index_.Find(grandchild, false).has_value());
  const auto found = index_.Find(grandchild, true);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->tile_key, child_);
  EXPECT_EQ(found->data_handle, "child");

  // Another child of the root falls back to the root itself.
  const auto sibling = index_.Find(root_.GetChild(0), true);
  ASSERT_TRUE(sibling.has_value());
  EXPECT_EQ(sibling->data_handle, "root");

  // Above the root: the parent entries.
  const auto level1 = index_.Find(geo::TileKey(0, 0, 1), false);
  ASSERT_TRUE(level1.has_value());
  EXPECT_EQ(level1->data_handle, "level1");
  // This level 1 tile is not an ancestor of the root and has no entry, so the search goes on up to
  // level 0.
  const auto other_level1 = index_.Find(geo::TileKey(1, 1, 1), true);
  ASSERT_TRUE(other_level1.has_value());
  EXPECT_EQ(other_level1->data_handle, "world");
  EXPECT_EQ(other_level1->tile_key, geo::TileKey(0, 0, 0));

  // A tile outside the root's sub-tree never matches a sub entry.
  const auto outside = index_.Find(geo::TileKey(0, 0, 2), true);
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->data_handle, "level1");
  EXPECT_FALSE(index_.Find(geo::TileKey(), true).has_value());
}

TEST_F(QuadTreeLookupTest, IndexDataListsParentsFirstInDescendingOrder) {
  std::vector<std::string> handles;
  for (const auto& data : index_.GetIndexData(QuadTreeIndex::kDataHandle)) {
    handles.push_back(data.data_handle);
    EXPECT_TRUE(data.checksum.empty());
  }
  // Within each group the larger key comes first: 4 before 1 among the parents, then 7 before 1
  // among the subs.
  EXPECT_EQ(handles, (std::vector<std::string>{"level1", "world", "child", "root"}));
  // The child has an entry of its own, but this search starts strictly above the tile it is given.
  const auto parent = index_.FindNearestParent(child_);
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(parent->tile_key, root_);
}

TEST(QuadTreeIndexTest, ParentRecordsFollowTheParentTableWithoutSubs) {
  const auto index =
      FromJson(R"({"subQuads":[],"parentQuads":[{"partition":"1","dataHandle":"w"}]})", geo::TileKey(0, 0, 1));
  ASSERT_FALSE(index.IsNull());
  const auto& bytes = *index.GetRawData();
  // Header, one parent entry, then the record: 28 is the 24 bytes of fixed fields plus "w" and
  // three NULs, and the last 1 is the NUL of the crc.
  ASSERT_EQ(bytes.size(), 16u + 16u + 28u + 1u);
  // The offset sits 8 bytes into the parent entry, which itself starts at 16; with one parent, 16
  // + 16 * 1 = 32.
  EXPECT_EQ(bytes[24], 32u);  // the record starts at 16 + 16P
  ASSERT_TRUE(index.Find(geo::TileKey(0, 0, 0), false).has_value());
}

}  // namespace
}  // namespace tesk::dataservice::read
