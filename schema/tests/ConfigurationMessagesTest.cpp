// The configuration, index, bundle and patch messages: plain protobuf
// messages whose wire form other readers rely on.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "com/varnok/platform/schema/quellan/v1/Bundle.pb.h"
#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "com/varnok/platform/schema/quellan/v1/experimental/patch/BundlePatch.pb.h"
#include "com/varnok/platform/schema/quellan/v1/experimental/patch/PatchInfo.pb.h"
#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/packed/ParseColumnarByReflection.h"
#include "mervane/options.pb.h"
#include "tesk/packedtest/Tree.pb.h"
#include "tests/support/PackedColumns.h"
#include "tests/support/PackedTreeWriter.h"
#include "tests/support/RandomPackedTree.h"

namespace com::varnok::platform::schema::quellan::v1 {
namespace {

using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorSet;
using google::protobuf::util::MessageDifferencer;
using tesk::test::packed::Varint;

// The key that precedes a field on the wire: the field number above three bits of wire type, 0 for
// a varint and 2 for length-delimited data. Tag(13, 2) is 13 * 8 + 2 = 106, one byte; Tag(102, 0)
// is 816, which takes two.
std::string Tag(int number, int wire_type) {
  return Varint(static_cast<uint64_t>(number) << 3 | static_cast<uint64_t>(wire_type));
}

// A file after every file it imports.
void AddWithImports(const FileDescriptor* file, std::set<std::string>* added, FileDescriptorSet* set) {
  // A file reached along two import paths is added only once. The name goes in before the imports
  // are visited, so the second visit returns at once.
  if (!added->insert(file->name()).second) {
    return;
  }
  for (int i = 0; i < file->dependency_count(); ++i) {
    AddWithImports(file->dependency(i), added, set);
  }
  // Copied only after the loop over the imports, which puts dependencies first.
  // DescriptorPool::BuildFile needs that order, as it cannot build a file whose imports are not in
  // the pool yet.
  file->CopyTo(set->add_file());
}

FileDescriptorSet TestSchemaDescriptors() {
  FileDescriptorSet set;
  std::set<std::string> added;
  AddWithImports(tesk::packedtest::Root::descriptor()->file(), &added, &set);
  return set;
}

// Fills nested maps, lists, an entry with nothing set and a descriptor set, so that a loss in any
// of these forms shows. The "roads" group and its "RoadLayer-14" are looked up again by the
// descriptor test, so their keys must stay in step with it.
configuration::Configuration FullConfiguration() {
  configuration::Configuration config;
  configuration::LayerGroupConfiguration& group = (*config.mutable_layer_groups())["roads"];
  configuration::LayerConfiguration& layer = (*group.mutable_layers_extended())["RoadLayer-14"];
  layer.set_layer_bitset_index(3);
  // Must name a message contained in TestSchemaDescriptors, since the descriptor test resolves
  // this very string in its pool.
  layer.set_fully_qualified_message_name("tesk.packedtest.Root");
  layer.set_world_coordinate_bits(31);
  configuration::FeatureLayer* feature = group.add_feature_layers_extended();
  feature->set_base_layer("RoadLayer-14");
  feature->set_dynamic_attribute_layer("RoadAttributeLayer-14");
  feature->mutable_feature_content()->set_has_names(true);
  group.add_dynamic_attribute_layers()->add_dynamic_attribute_layers("Extra-14");
  group.set_virtual_tiling_enabled(true);
  group.set_virtual_tiling_level(12);
  // The deprecated older map and list, through reflection.
  const google::protobuf::Reflection& reflection = *group.GetReflection();
  const google::protobuf::Descriptor* type = group.GetDescriptor();
  // Reflection treats a map as a repeated field of entry messages with key and value. Only the key
  // is set here, so the entry maps "Old-3" to a default value.
  google::protobuf::Message* old_layer = reflection.AddMessage(&group, type->FindFieldByName("layers"));
  old_layer->GetReflection()->SetString(old_layer, old_layer->GetDescriptor()->FindFieldByName("key"), "Old-3");
  google::protobuf::Message* old_feature = reflection.AddMessage(&group, type->FindFieldByName("feature_layers"));
  // The cast holds because reflection on a generated message creates children of the generated
  // classes.
  static_cast<configuration::FeatureLayer*>(old_feature)->set_base_layer("Old-3");
  (*config.mutable_layer_groups())["empty"];
  *config.mutable_layer_descriptors() = TestSchemaDescriptors();
  configuration::Region* region = config.mutable_map_packages()->add_regions();
  region->set_id(7);
  region->add_names()->set_text("Bayern");
  region->add_data_tiles(1234);
  region->add_layer_group_statistics()->set_compressed_kbytes(99);
  config.mutable_map_packages()->add_layer_groups("roads");
  return config;
}

TEST(ConfigurationMessagesTest, LayerSetWritesOnlyPresentWordsAndPacksTheExtension) {
  LayerSet set;
  // 256 is bit 8 of the second 32-bit word, and 32 + 8 gives the index 40.
  set.set_layer_bitset2(256);  // bitset index 40
  set.add_layer_payloads("P");
  // Two fields and nothing else: words that were not set leave no bytes. 256 needs a two-byte
  // varint, while the payload is a length of 1 followed by "P".
  EXPECT_EQ(set.SerializeAsString(), Tag(2, 0) + Varint(256) + Tag(13, 2) + Varint(1) + "P");

  LayerSet wide;
  wide.add_layer_bitset_extension(0);
  wide.add_layer_bitset_extension(5);
  // One key and one length for the whole list, then a byte for each value. The 0 is written too,
  // because leaving it out of a list would shift the values after it.
  EXPECT_EQ(wide.SerializeAsString(), Tag(9, 2) + Varint(2) + Varint(0) + Varint(5));
  EXPECT_EQ(LayerSet().SerializeAsString(), "");
}

TEST(ConfigurationMessagesTest, EmptyBytesAreAnEmptyConfiguration) {
  configuration::Configuration config;
  ASSERT_TRUE(config.ParseFromArray("", 0));
  EXPECT_TRUE(config.IsInitialized());
  EXPECT_TRUE(config.layer_groups().empty());
  EXPECT_FALSE(config.has_layer_descriptors());
  EXPECT_FALSE(config.has_map_packages());
}

TEST(ConfigurationMessagesTest, FullConfigurationSurvivesSerialisation) {
  const configuration::Configuration config = FullConfiguration();
  configuration::Configuration parsed;
  ASSERT_TRUE(parsed.ParseFromString(config.SerializeAsString()));
  EXPECT_TRUE(parsed.IsInitialized());
  // Compared as messages and not as bytes, since the order of map entries on the wire is not
  // fixed.
  EXPECT_TRUE(MessageDifferencer::Equals(parsed, config));
}

TEST(ConfigurationMessagesTest, LayerDescriptorsBuildAPoolWithTypedPackedOptions) {
  configuration::Configuration parsed;
  ASSERT_TRUE(parsed.ParseFromString(FullConfiguration().SerializeAsString()));
  // Starts empty and without the compiled-in types beneath it, so whatever is found in it came
  // from the parsed configuration.
  google::protobuf::DescriptorPool pool;
  for (const auto& file : parsed.layer_descriptors().file()) {
    // Fails if an import is missing or comes later in the set, so this also checks the order made
    // by AddWithImports.
    ASSERT_NE(pool.BuildFile(file), nullptr) << file.name();
  }
  const google::protobuf::Descriptor* scalars = pool.FindMessageTypeByName("tesk.packedtest.Scalars");
  ASSERT_NE(scalars, nullptr);
  const google::protobuf::FieldOptions& rice = scalars->FindFieldByName("uint32_rice")->options();
  // The option is readable as a typed extension because the options message is a compiled class
  // and mervane's extension is linked in. Without that registration it would be left as an unknown
  // field.
  EXPECT_TRUE(rice.HasExtension(mervane::fieldOptions));
  EXPECT_EQ(rice.GetExtension(mervane::fieldOptions).encoding(), mervane::FieldOptions::RLE_RICE);
  EXPECT_EQ(scalars->FindFieldByName("xy")->options().GetExtension(mervane::fieldOptions).delta_stride(), 2u);

  // A layer known only from these descriptors decodes through reflection.
  const google::protobuf::Descriptor* root_type =
      pool.FindMessageTypeByName(parsed.layer_groups().at("roads").layers_extended().at("RoadLayer-14").fully_qualified_message_name());
  ASSERT_NE(root_type, nullptr);
  tesk::packedtest::Root source;
  tesk::test::RandomPackedTree(99).Fill(&source);
  const std::string bytes = tesk::test::PackedTreeWriter().Write(source);
  // Must outlive the layer made from it, and the pool must outlive both; the order of declaration
  // ensures this.
  google::protobuf::DynamicMessageFactory factory(&pool);
  std::unique_ptr<google::protobuf::Message> layer(factory.GetPrototype(root_type)->New());
  ASSERT_TRUE(mervane::ParseColumnarByReflection(layer.get(), bytes.data(), static_cast<int>(bytes.size()), &factory));
  // The two messages have descriptors from different pools, which MessageDifferencer does not
  // accept, so their serialized forms are compared instead.
  EXPECT_EQ(layer->SerializeAsString(), source.SerializeAsString());
}

TEST(ConfigurationMessagesTest, UnpackedListsParseLikePackedOnes) {
  index::LayerGroupIndex packed;
  // The last root, 2 to the power 40, does not fit in 32 bits and takes six varint bytes, so a
  // narrowing of either list would show.
  for (const uint64_t root : {uint64_t{4}, uint64_t{17}, uint64_t{1} << 40}) {
    packed.add_bundle_roots(root);
    packed.add_bundle_sizes(root * 3);
  }
  std::string unpacked;
  for (int i = 0; i < packed.bundle_roots_size(); ++i) {
    // Each value gets its own key, and the two fields alternate, so the parser must also append to
    // a list that it left and came back to.
    unpacked += Tag(1, 0) + Varint(packed.bundle_roots(i)) + Tag(2, 0) + Varint(packed.bundle_sizes(i));
  }
  index::LayerGroupIndex parsed;
  ASSERT_TRUE(parsed.ParseFromString(unpacked));
  EXPECT_TRUE(MessageDifferencer::Equals(parsed, packed));
  EXPECT_TRUE(parsed.bundle_compressed_kbytes().empty());
  EXPECT_EQ(index::LayerGroupIndex().SerializeAsString(), "");
}

TEST(ConfigurationMessagesTest, UndeclaredInstructionIsKept) {
  const std::string bytes = Tag(1, 0) + Varint(3) + Tag(2, 0) + Varint(7);
  experimental::patch::BundlePatch_TilePatch_LayerPatch patch;
  ASSERT_TRUE(patch.ParseFromString(bytes));
  // The number is readable through the ordinary getter, so it is held in the field itself and not
  // set aside as an unknown one.
  EXPECT_EQ(patch.instruction(), 7);
  EXPECT_EQ(patch.SerializeAsString(), bytes);
  EXPECT_FALSE(experimental::patch::BundlePatch().has_bundle_data());
  // An unset sub-message reads as the shared default instance, which the address comparison
  // proves. That instance is static, so the pointer stays valid after the temporary BundlePatch is
  // gone.
  EXPECT_EQ(&experimental::patch::BundlePatch().bundle_data(), &BundleData::default_instance());
}

TEST(ConfigurationMessagesTest, DeprecatedPatchInfoFieldsRoundTrip) {
  // Fields 102 to 104 only; the lists arrive unpacked and leave packed.
  const std::string unpacked = Tag(102, 0) + Varint(9) + Tag(103, 0) + Varint(2) + Tag(103, 0) + Varint(3) +
                               Tag(104, 0) + Varint(1);
  // The two separate values of field 103 become one key, a length of 2 and the bytes 2 and 3.
  // Field 104 has the same form with a length of 1, while 102 is a single number and keeps wire
  // type 0.
  const std::string packed = Tag(102, 0) + Varint(9) + Tag(103, 2) + Varint(2) + Varint(2) + Varint(3) +
                             Tag(104, 2) + Varint(1) + Varint(1);
  experimental::patch::PatchInfo info;
  ASSERT_TRUE(info.ParseFromString(unpacked));
  EXPECT_TRUE(info.patch_format_version().empty());
  EXPECT_EQ(info.SerializeAsString(), packed);
  experimental::patch::PatchInfo again;
  ASSERT_TRUE(again.ParseFromString(packed));
  EXPECT_TRUE(MessageDifferencer::Equals(again, info));
}

}  // namespace
}  // namespace com::varnok::platform::schema::quellan::v1
