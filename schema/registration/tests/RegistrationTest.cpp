// Nothing in this program names a schema class: every schema file must be in
// the generated pool by the time main runs all the same.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

#include "mervane/options.pb.h"

namespace {

using google::protobuf::DescriptorPool;

constexpr char kRoot[] = "com/varnok/platform/schema/quellan/v1/";

int CountMessages(const google::protobuf::Descriptor* type) {
  int count = 1;
  for (int i = 0; i < type->nested_type_count(); ++i) {
    count += CountMessages(type->nested_type(i));
  }
  return count;
}

TEST(RegistrationTest, ConfigurationFilesAreFoundByPath) {
  const struct {
    const char* path;
    int messages;  // nested ones and map entries included
  } files[] = {
      {"configuration/Configuration.proto", 2},
      {"configuration/LayerGroupConfiguration.proto", 7},
      {"configuration/MapPackageConfiguration.proto", 4},
      {"index/LayerGroupIndex.proto", 1},
      {"Bundle.proto", 3},
      {"experimental/patch/BundlePatch.proto", 4},
      {"experimental/patch/BundlePatchIndex.proto", 1},
      {"experimental/patch/PatchInfo.proto", 2},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.path);
    const google::protobuf::FileDescriptor* found =
        DescriptorPool::generated_pool()->FindFileByName(std::string(kRoot) + file.path);
    ASSERT_NE(found, nullptr);
    int messages = 0;
    for (int i = 0; i < found->message_type_count(); ++i) {
      messages += CountMessages(found->message_type(i));
    }
    EXPECT_EQ(messages, file.messages);
  }
}

TEST(RegistrationTest, MessagesAreFoundByFullName) {
  for (const char* name : {"com.varnok.platform.schema.quellan.v1.index.LayerGroupIndex",
                           "com.varnok.platform.schema.quellan.v1.configuration.Configuration",
                           "com.varnok.platform.schema.quellan.v1.experimental.patch.BundlePatch.TilePatch.LayerPatch",
                           "mervane.FieldOptions"}) {
    EXPECT_NE(DescriptorPool::generated_pool()->FindMessageTypeByName(name), nullptr) << name;
  }
}

TEST(RegistrationTest, FieldWithoutPackedOptionReadsTheDefaults) {
  const google::protobuf::Descriptor* layer_set =
      DescriptorPool::generated_pool()->FindMessageTypeByName("com.varnok.platform.schema.quellan.v1.LayerSet");
  ASSERT_NE(layer_set, nullptr);
  const mervane::FieldOptions& options =
      layer_set->FindFieldByNumber(1)->options().GetExtension(mervane::fieldOptions);
  EXPECT_EQ(options.encoding(), mervane::FieldOptions::RLE_NATIVE);
  EXPECT_EQ(options.delta_stride(), 1u);
}

}  // namespace
