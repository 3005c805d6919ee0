#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "mapsdk/packed/tests/TestSchemas.h"
#include "mervane/options.pb.h"

namespace mervane::internal {
namespace {
using testing::TestSchemas;

const mervane::FieldOptions& PackedOptionOf(const google::protobuf::Descriptor* type, int number) {
  return type->FindFieldByNumber(number)->options().GetExtension(mervane::fieldOptions);
}

TEST(FieldOptionsTest, ReadsOnEveryFieldDescriptor) {
  // A field of the generated pool that knows nothing of the option.
  const auto& generated =
      google::protobuf::FileDescriptorProto::descriptor()->field(0)->options().GetExtension(mervane::fieldOptions);
  EXPECT_EQ(generated.encoding(), mervane::FieldOptions::RLE_NATIVE);
  EXPECT_EQ(generated.delta_stride(), 1u);

  // Fields of a pool of their own, with and without the option.
  const auto* values = TestSchemas::Get().Values();
  EXPECT_EQ(PackedOptionOf(values, testing::kU32Native).encoding(), mervane::FieldOptions::RLE_NATIVE);
  EXPECT_EQ(PackedOptionOf(values, testing::kU32Native).delta_stride(), 1u);
  EXPECT_EQ(PackedOptionOf(values, testing::kI64DeltaStride2).encoding(), mervane::FieldOptions::DELTA_RICE);
  EXPECT_EQ(PackedOptionOf(values, testing::kI64DeltaStride2).delta_stride(), 2u);

  // An encoding the enum does not declare stays an unknown field of the option.
  const auto& strange = PackedOptionOf(TestSchemas::Get().Level(), testing::kStrangeEncoding);
  EXPECT_FALSE(strange.unknown_fields().empty());
  EXPECT_EQ(strange.encoding(), mervane::FieldOptions::RLE_NATIVE);
}

}  // namespace
}  // namespace mervane::internal
