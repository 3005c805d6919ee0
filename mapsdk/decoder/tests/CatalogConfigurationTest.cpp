/*
 * Checks how configuration bytes become attribute descriptors and layer groups, and how a file
 * layer serves its contents by name. The descriptor and catalog tests serialize small
 * configurations, load them and query the result, while the file tests write a layer in the
 * packed-column format and decode it. Log capture starts before the calls whose warnings are
 * checked, since a refusal shows both in the return value and in a log line.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/layers/FileLayer.pb.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "mapsdk/decoder/FileLayerDecoder.h"
#include "mapsdk/decoder/LayerDescriptors.h"
#include "mapsdk/decoder/LayerMessages.h"
#include "mapsdk/decoder/tests/DecoderFixtures.h"
#include "tests/support/LogCapture.h"

namespace quellan::decoder {
namespace {

using tesk::test::LogCapture;
using test::Bytes;

constexpr const char* kTypeName = "attributes.BuildingAttribute";

// Older configurations still fill the deprecated layer map.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

TEST(LayerDescriptorsTest, InitsOnceAndKeepsTheFirstTypes) {
  LayerDescriptors descriptors;
  LogCapture log;
  // Both bytes have the continuation bit set, so the first varint tag never ends and parsing
  // fails. The failure does not use up the instance: the next Init succeeds.
  EXPECT_FALSE(descriptors.Init({0xFF, 0xFF}));
  EXPECT_TRUE(log.Contains("[WARN] LayerDescriptors - Failed to parse the configuration"));
  ASSERT_TRUE(descriptors.Init(Bytes(test::RenderingConfiguration())));
  const auto* type = descriptors.FindMessageTypeByName(kTypeName);
  ASSERT_NE(type, nullptr);
  std::unique_ptr<google::protobuf::Message> message(descriptors.GetMessageFactory()->GetPrototype(type)->New());
  EXPECT_EQ(message->GetDescriptor(), type);
  EXPECT_EQ(descriptors.GetFileDescriptorSet()->file_size(), 1);

  // Empty bytes are a valid configuration, as the fresh instance below shows, so this refusal
  // comes from the instance being initialized already. The earlier types stay, down to the same
  // descriptor pointer.
  EXPECT_FALSE(descriptors.Init({}));
  EXPECT_TRUE(log.Contains("[WARN] LayerDescriptors - The LayerDescriptors instance is already initialized"));
  EXPECT_EQ(descriptors.FindMessageTypeByName(kTypeName), type);
  EXPECT_EQ(descriptors.FindMessageTypeByName("attributes.Missing"), nullptr);

  LayerDescriptors empty;
  EXPECT_TRUE(empty.Init({}));
  EXPECT_EQ(empty.FindMessageTypeByName(kTypeName), nullptr);
}

TEST(LayerDescriptorsTest, FileImportingALaterFileIsSkipped) {
  configuration::Configuration config;
  auto* set = config.mutable_layer_descriptors();
  auto* importing = set->add_file();
  importing->set_name("importing.proto");
  importing->set_package("later");
  // The file named here is added to the set after this one, so it is not there yet when this one
  // is built.
  importing->add_dependency("attributes.proto");
  auto* field = importing->add_message_type();
  field->set_name("Holder");
  auto* member = field->add_field();
  member->set_name("extra");
  member->set_number(1);
  member->set_type(google::protobuf::FieldDescriptorProto::TYPE_MESSAGE);
  member->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
  member->set_type_name(".attributes.Extra");
  *set->add_file() = test::AttributeFile();

  LayerDescriptors descriptors;
  LogCapture log;
  EXPECT_TRUE(descriptors.Init(Bytes(config)));
  EXPECT_TRUE(log.Contains("[WARN] LayerDescriptors - Failed to build the descriptor, file='importing.proto'"));
  // One bad file costs only itself: attributes.proto follows it and still builds.
  EXPECT_FALSE(log.Contains("file='attributes.proto'"));
  EXPECT_EQ(descriptors.FindMessageTypeByName("later.Holder"), nullptr);
  EXPECT_NE(descriptors.FindMessageTypeByName(kTypeName), nullptr);
}

TEST(CatalogConfigurationTest, EmptyAndBadBytes) {
  const auto empty = CatalogConfiguration::Create({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->GetLayerGroups().empty());
  EXPECT_FALSE(empty->GetLayerGroupName("Building"));
  EXPECT_EQ(empty->GetLayerGroupConfiguration("rendering"), nullptr);

  LogCapture log;
  EXPECT_EQ(CatalogConfiguration::Create({0xFF, 0xFF}), nullptr);
  EXPECT_TRUE(log.Contains("[WARN] CatalogConfiguration - Failed to parse the configuration"));
  // A default-constructed catalog answers these queries as an empty one does, without a
  // configuration behind it.
  CatalogConfiguration unconfigured;
  EXPECT_EQ(unconfigured.GetLayerGroupConfiguration("rendering"), nullptr);
  EXPECT_TRUE(unconfigured.GetLayerGroups().empty());
  EXPECT_FALSE(unconfigured.GetConfiguration());
}

TEST(CatalogConfigurationTest, GroupsAreCreatedOnceAndRefusalsAreNotCached) {
  auto config = test::RenderingConfiguration();
  // Building now sits in both groups, as Building-14 in rendering and Building-10 here, which sets
  // up the shared name checked below.
  auto& routing = (*config.mutable_layer_groups())["routing"];
  (*routing.mutable_layers_extended())["Segment-12"].set_layer_bitset_index(0);
  (*routing.mutable_layers_extended())["Building-10"].set_layer_bitset_index(1);
  (*routing.mutable_layers_extended())["NoLevel"].set_layer_bitset_index(2);
  (*routing.mutable_layers())["Deprecated-12"].set_layer_bitset_index(3);
  const auto catalog = CatalogConfiguration::Create(Bytes(config));
  ASSERT_TRUE(catalog);
  // Protobuf maps have no fixed iteration order, so comparing with an exact vector relies on the
  // names coming sorted: "re" is before "ro".
  EXPECT_EQ(catalog->GetLayerGroups(), (std::vector<std::string>{"rendering", "routing"}));

  const auto first = catalog->GetLayerGroupConfiguration("rendering");
  ASSERT_TRUE(first);
  // shared_ptr equality compares addresses, so the second call must hand back the same object.
  EXPECT_EQ(catalog->GetLayerGroupConfiguration("rendering"), first);
  EXPECT_TRUE(first->IsAttributeLayer(9));

  LogCapture log;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Building names a layer, not a group, so asking for it as a group must fail.
    EXPECT_EQ(catalog->GetLayerGroupConfiguration("Building"), nullptr);
  }
  int tries = 0;
  for (const auto& line : log.Lines()) {
    tries += line.find("Layer group Building is not found in the configuration") != std::string::npos ? 1 : 0;
  }
  // One warning per attempt: the second call looked the group up again.
  EXPECT_EQ(tries, 2);

  // A layer held by two groups is indexed under the first in byte order.
  EXPECT_EQ(catalog->GetLayerGroupName("Building"), "rendering");
  EXPECT_EQ(catalog->GetLayerGroupName("Segment"), "routing");
  EXPECT_EQ(catalog->GetLayerGroupName("Segment-12"), "routing");  // a whole key, by the scan
  EXPECT_EQ(catalog->GetLayerGroupName("NoLevel"), "routing");
  // Deprecated-12 is only in the old layer map, which this lookup leaves out.
  EXPECT_FALSE(catalog->GetLayerGroupName("Deprecated"));
  EXPECT_FALSE(catalog->GetLayerGroupName("Foo"));
}

TEST(FileLayerDecoderTest, ServesTheFirstFileOfAName) {
  auto layer = std::make_unique<layers::FileLayer>();
  // Only the first element names std::pair; the others are converted to the type deduced from it.
  for (const auto& [name, content] : {std::pair{"sign.svg", "first"}, {"sign.svg", "second"}, {"arrow", "x"}}) {
    auto* file = layer->add_files();
    file->set_name(name);
    file->set_content(content);
  }
  const auto payload = test::WritePayload(std::move(layer));
  FileLayerDecoder decoder(payload.data(), payload.size());
  ASSERT_TRUE(decoder.IsValid());
  const std::string* file = decoder.GetFile("sign.svg");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(*file, "first");
  EXPECT_EQ(*decoder.GetFile("arrow"), "x");

  LogCapture log;
  // "sign" is a prefix of "sign.svg" and "sign.svg.gz" extends it, so both miss only if whole
  // names are compared.
  EXPECT_EQ(decoder.GetFile("sign"), nullptr);
  EXPECT_TRUE(log.Contains("[WARN] FileLayerDecoder - Can not find the file: sign"));
  EXPECT_EQ(decoder.GetFile("sign.svg.gz"), nullptr);
}

TEST(FileLayerDecoderTest, InvalidPayloads) {
  const std::string bad(12, '\xFF');
  struct Case {
    const char* what;
    const void* data;
    int size;
    const char* line;
  };
  // Null data has a log line of its own, even with a positive size of 10.
  const Case cases[] = {
      {"null data", nullptr, 10, "Failed to decode layer. Empty data."},
      {"bad payload", bad.data(), static_cast<int>(bad.size()), "Failed to decode layer"},
      {"negative size", bad.data(), -4, "Failed to decode layer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    FileLayerDecoder decoder(c.data, c.size);
    EXPECT_FALSE(decoder.IsValid());
    EXPECT_TRUE(log.Contains(std::string("[WARN] FileLayerDecoder - ") + c.line));
    // An invalid decoder can still be asked for a file: it returns null and logs a different line
    // from the one for a missing name.
    EXPECT_EQ(decoder.GetFile("a"), nullptr);
    EXPECT_TRUE(log.Contains("[WARN] FileLayerDecoder - The layer is not decoded. Can not get the file: a"));
  }
}

}  // namespace
}  // namespace quellan::decoder
