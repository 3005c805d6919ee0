// Tools that resolve a layer's .proto by its registered path find it only if
// each generated descriptor carries that exact path. Nothing here names a
// schema class: the walk goes over whatever the generated pool holds.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor_database.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace registered_paths_test {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

constexpr char kLayers[] = "com/varnok/platform/schema/quellan/v1/layers/";
constexpr char kPackage[] = "com.varnok.platform.schema.quellan.v1.layers.";

std::string BaseName(const std::string& path) {
  const std::string file = path.substr(path.rfind('/') + 1);
  return file.substr(0, file.size() - std::string(".proto").size());
}

bool DeclaresTopLevelType(const FileDescriptor& file, const std::string& name) {
  for (int i = 0; i < file.message_type_count(); ++i) {
    if (file.message_type(i)->name() == name) return true;
  }
  for (int i = 0; i < file.enum_type_count(); ++i) {
    if (file.enum_type(i)->name() == name) return true;
  }
  return false;
}

// Types whose file name is easy to get wrong: it is not the plain word.
TEST(RegisteredPathsTest, TypesLiveInTheFilesTheSchemaRegisters) {
  const struct {
    const char* type;
    const char* path;
  } cases[] = {
      {"SpecialExplicationLayer", "SpecialExplicationLayer.proto"},
      {"common.SpecialSpeedSituation", "common/SpecialSpeedSituation.proto"},
      {"common.SpecialTrafficAreaCategory", "common/SpecialTrafficAreaCategory.proto"},
      {"SegmentAttributeLayer", "SegmentAttributeLayer.proto"},
  };
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string full_name = std::string(kPackage) + c.type;
    const FileDescriptor* file = nullptr;
    if (const auto* message = pool->FindMessageTypeByName(full_name)) file = message->file();
    if (const auto* enumeration = pool->FindEnumTypeByName(full_name)) file = enumeration->file();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->name(), std::string(kLayers) + c.path);
  }
}

// Every layer, common and place file is named after the type it declares (the
// common options file declares only extensions), so no file sits under a name
// of its own.
TEST(RegisteredPathsTest, EveryLayerAndCommonFileIsNamedAfterItsType) {
  std::vector<std::string> names;
  ASSERT_TRUE(DescriptorPool::internal_generated_database()->FindAllFileNames(&names));
  std::map<std::string, int> files_per_folder;
  for (const std::string& path : names) {
    if (path.rfind(kLayers, 0) != 0) continue;
    SCOPED_TRACE(path);
    const std::string rest = path.substr(std::string(kLayers).size());
    const std::string folder = rest.find('/') == std::string::npos ? "" : rest.substr(0, rest.find('/'));
    ++files_per_folder[folder];
    if (folder == "common" && BaseName(path) == "Options") continue;
    const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(path);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(DeclaresTopLevelType(*file, BaseName(path)));
  }
  const std::map<std::string, int> expected = {{"", 81}, {"common", 77}, {"place", 10}};
  EXPECT_EQ(files_per_folder, expected);
}

}  // namespace registered_paths_test
