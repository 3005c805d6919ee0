#include "mapsdk/packed/MervaneMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace mervane {
namespace {

// Generated messages are constant-initialised default instances; the interface
// must not stand in the way of that.
class ConstantMessage final : public MervaneMessage {
 public:
  constexpr ConstantMessage() = default;
  bool ParseColumnar(const char* data, int size) override {
    last_ = std::string(data, static_cast<std::size_t>(size));
    return size > 0;
  }
  const std::string& last() const { return last_; }

 private:
  std::string last_;
};

constinit ConstantMessage g_default_instance;

TEST(MervaneMessageTest, ParsesThroughTheInterface) {
  MervaneMessage& message = g_default_instance;
  EXPECT_TRUE(message.ParseColumnar("ab", 2));
  EXPECT_FALSE(message.ParseColumnar("", 0));
  EXPECT_EQ(g_default_instance.last(), "");
}

}  // namespace
}  // namespace mervane
