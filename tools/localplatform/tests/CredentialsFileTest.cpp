/*
 * Checks that WriteRandomCredentials replaces a file with a fresh key that AccessKeyCredentials
 * can read back, and that it reports a path it can't write.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tests/support/TempDirectory.h"
#include "tools/localplatform/CredentialsFile.h"

namespace tesk::localplatform::testing {
namespace {

TEST(CredentialsFileTest, WritesANewRandomKeyReadableOnlyByTheOwner) {
  test::TempDirectory folder;
  const std::string path = folder.Join("credentials.properties");
  // The file exists beforehand and is readable by others, so the test also covers tightening the
  // mode of an old file, not just creating a new one.
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0644);
  std::string error;
  ASSERT_TRUE(WriteRandomCredentials(path, "http://127.0.0.1:31005/oauth2/token", error)) << error;
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const auto first = authentication::AccessKeyCredentials::ReadFromFile(path);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->endpoint_url, "http://127.0.0.1:31005/oauth2/token");
  EXPECT_EQ(first->secret.size(), 64u);

  // A second write to the same path must give a new key and secret, and an empty endpoint must
  // read back as empty.
  ASSERT_TRUE(WriteRandomCredentials(path, "", error));
  const auto second = authentication::AccessKeyCredentials::ReadFromFile(path);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->key_id, first->key_id);
  EXPECT_NE(second->secret, first->secret);
  EXPECT_TRUE(second->endpoint_url.empty());

  EXPECT_FALSE(WriteRandomCredentials(folder.Join("no/such/folder/file"), "", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tesk::localplatform::testing
