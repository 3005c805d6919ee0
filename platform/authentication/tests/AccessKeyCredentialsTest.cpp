#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::authentication::AccessKeyCredentials;

struct Expected {
  std::string key_id;
  std::string secret;
  std::string endpoint_url;
};

TEST(AccessKeyCredentialsTest, ReadsPropertiesLines) {
  const struct {
    const char* name;
    std::string text;
    std::optional<Expected> expected;
  } cases[] = {
      {"blanks around and inside values vanish",
       "varnok.access.key.id = my key id\nvarnok.access.key.secret=s\n", Expected{"mykeyid", "s", ""}},
      {"all three keys", "varnok.access.key.id=a\nvarnok.access.key.secret=b\nvarnok.token.endpoint.url=https://t/oauth2/token",
       Expected{"a", "b", "https://t/oauth2/token"}},
      {"Base64 secrets ending in = are read whole",
       "varnok.access.key.id=a\nvarnok.access.key.secret=abc=\n", Expected{"a", "abc=", ""}},
      {"and with two =", "varnok.access.key.id=a\nvarnok.access.key.secret=abc==\n", Expected{"a", "abc==", ""}},
      {"an empty value does not clear an earlier one",
       "varnok.access.key.id=a\nvarnok.access.key.secret=b\nvarnok.access.key.secret=\n", Expected{"a", "b", ""}},
      {"a later line wins", "varnok.access.key.id=a\nvarnok.access.key.id=c\nvarnok.access.key.secret=b",
       Expected{"c", "b", ""}},
      {"keys are case-sensitive", "VARNOK.ACCESS.KEY.ID=a\nvarnok.access.key.secret=b\n", std::nullopt},
      {"CRLF lines", "varnok.access.key.id=a\r\nvarnok.access.key.secret=b\r\n", Expected{"a", "b", ""}},
      {"comments and headers are skipped",
       "# varnok.access.key.id=x\n[section]\nvarnok.access.key.id=a\ntext\nvarnok.access.key.secret=b",
       Expected{"a", "b", ""}},
      {"a key id without a secret", "varnok.access.key.id=a\n", std::nullopt},
      {"only an endpoint", "varnok.token.endpoint.url=https://t\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    std::istringstream stream(c.text);
    const auto credentials = AccessKeyCredentials::ReadFromStream(stream);
    ASSERT_EQ(credentials.has_value(), c.expected.has_value()) << c.name;
    if (credentials) {
      EXPECT_EQ(credentials->key_id, c.expected->key_id) << c.name;
      EXPECT_EQ(credentials->secret, c.expected->secret) << c.name;
      EXPECT_EQ(credentials->endpoint_url, c.expected->endpoint_url) << c.name;
    }
  }
}

// A value past the bound refuses the whole file, naming the key and never
// the value; a line that long is not even held whole.
TEST(AccessKeyCredentialsTest, OverlongValuesAreRefusedByKey) {
  const std::string at_bound(tesk::authentication::kMaxCredentialValueBytes, 'k');
  const struct {
    const char* name;
    std::string text;
    const char* refused_key;  // null: read
  } cases[] = {
      {"a key id at the bound", "varnok.access.key.id=" + at_bound + "\nvarnok.access.key.secret=s\n", nullptr},
      {"a key id one byte over", "varnok.access.key.id=" + at_bound + "k\nvarnok.access.key.secret=s\n",
       "varnok.access.key.id"},
      {"a one-mebibyte key id", "varnok.access.key.id=" + std::string(1 << 20, 'k') + "\nvarnok.access.key.secret=s\n",
       "varnok.access.key.id"},
      {"a long secret", "varnok.access.key.id=a\nvarnok.access.key.secret=" + at_bound + "s\n",
       "varnok.access.key.secret"},
      {"a long token address, no line end", "varnok.access.key.id=a\nvarnok.access.key.secret=s\nvarnok.token.endpoint.url=" + at_bound + "u",
       "varnok.token.endpoint.url"},
      {"a long line of another key is skipped",
       "other=" + std::string(1 << 20, 'o') + "\nvarnok.access.key.id=a\nvarnok.access.key.secret=s\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesk::test::LogCapture log;
    std::istringstream stream(c.text);
    const auto credentials = AccessKeyCredentials::ReadFromStream(stream);
    EXPECT_EQ(credentials.has_value(), c.refused_key == nullptr);
    if (c.refused_key != nullptr) {
      EXPECT_TRUE(log.Contains(std::string("Credentials refused: the value of ") + c.refused_key + " in "));
      for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("kkkkkkkk"), std::string::npos);
      }
    }
  }
}

class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) {
      saved_ = value;
    }
  }
  ~EnvironmentGuard() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(AccessKeyCredentialsTest, DefaultPathFollowsTheProfile) {
  EnvironmentGuard profile("USERPROFILE");
  EnvironmentGuard home("HOME");
  setenv("USERPROFILE", "/profile", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(AccessKeyCredentials::GetDefaultPath(), "/profile/.varnok/credentials.properties");
  unsetenv("USERPROFILE");
  EXPECT_EQ(AccessKeyCredentials::GetDefaultPath(), "/home/u/.varnok/credentials.properties");
  setenv("HOME", "", 1);  // set but empty still counts as set
  EXPECT_EQ(AccessKeyCredentials::GetDefaultPath(), "/.varnok/credentials.properties");
  unsetenv("HOME");
  EXPECT_EQ(AccessKeyCredentials::GetDefaultPath(), "");
  EXPECT_FALSE(AccessKeyCredentials::ReadFromFile("").has_value());
}

TEST(AccessKeyCredentialsTest, ReadsTheDefaultFile) {
  EnvironmentGuard profile("USERPROFILE");
  const auto root = std::filesystem::temp_directory_path() / ("creds-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / ".varnok");
  std::ofstream(root / ".varnok" / "credentials.properties")
      << "varnok.access.key.id=id\nvarnok.access.key.secret=secret\n";
  setenv("USERPROFILE", root.c_str(), 1);
  const auto credentials = AccessKeyCredentials::ReadFromFile();
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->key_id, "id");
  EXPECT_EQ(credentials->secret, "secret");
  EXPECT_FALSE(AccessKeyCredentials::ReadFromFile((root / "missing").string()).has_value());
  std::filesystem::remove_all(root);
}

}  // namespace
