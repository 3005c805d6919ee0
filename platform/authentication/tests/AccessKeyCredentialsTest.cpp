/*
 * Checks how access key credentials are read from a stream, a named file and the default file, and
 * what the log says when they are refused. The table tests feed each row to ReadFromStream or
 * ReadFromFile and compare the optional result, where no value means refused or incomplete. Tests
 * that change the process environment put an EnvironmentGuard on each variable first, so later
 * tests see the old values. File tests build their inputs in a temporary folder, including kinds
 * of file that would block or never end if read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedDescriptors.h"
#include "tests/support/TempDirectory.h"

namespace {
using tesk::authentication::AccessKeyCredentials;

// What a row must yield; endpoint_url is "" when the text names no endpoint, as that key is
// optional.
struct Expected {
  std::string key_id;
  std::string secret;
  std::string endpoint_url;
};

TEST(AccessKeyCredentialsTest, ReadsPropertiesLines) {
  // A row without an expected value must yield no credentials at all, as when the secret is
  // absent. Blanks go even from inside a value, so "my key id" becomes "mykeyid", while "abc=="
  // keeps both signs because only the first = on the line separates key from value. In the
  // byte-order-mark rows the hex escape ends at the v of varnok; a key starting with a to f would
  // be swallowed into it and need a split literal.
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
      {"a UTF-8 byte-order mark before the first key", "\xEF\xBB\xBFvarnok.access.key.id=a\nvarnok.access.key.secret=b\n",
       Expected{"a", "b", ""}},
      {"and before a blank line", "\xEF\xBB\xBF\nvarnok.access.key.id=a\nvarnok.access.key.secret=b\n",
       Expected{"a", "b", ""}},
      {"a mark on a later line is part of its key",
       "varnok.access.key.secret=b\n\xEF\xBB\xBFvarnok.access.key.id=a\n", std::nullopt},
  };
  for (const auto& c : cases) {
    std::istringstream stream(c.text);
    const auto credentials = AccessKeyCredentials::ReadFromStream(stream);
    // Stops the test on a mismatch, since the block below dereferences c.expected whenever
    // credentials were read.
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
  // Exactly the longest value that is still read; rows add one more byte to go past it.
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
    // Created per row, so that a refusal logged for one row cannot satisfy the expectation of the
    // next.
    tesk::test::LogCapture log;
    std::istringstream stream(c.text);
    const auto credentials = AccessKeyCredentials::ReadFromStream(stream);
    EXPECT_EQ(credentials.has_value(), c.refused_key == nullptr);
    if (c.refused_key != nullptr) {
      EXPECT_TRUE(log.Contains(std::string("Credentials refused: the value of ") + c.refused_key + " in "));
      // Each overlong value holds a long run of k, and no key name does. Looking for just eight of
      // them also catches a log line that quotes only part of the value.
      for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("kkkkkkkk"), std::string::npos);
      }
    }
  }
}

// Restores one environment variable at scope end, whether it was set, empty or unset before. It
// keeps the name as a bare pointer, so the name must outlive the guard; the string literals used
// here do.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(const char* name) : name_(name) {
    // The value is copied because the pointer from getenv may no longer hold it after a later
    // setenv. An unset variable leaves saved_ without a value, which is distinct from an empty
    // string.
    if (const char* value = std::getenv(name)) {
      saved_ = value;
    }
  }
  ~EnvironmentGuard() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      // Setting "" here instead would leave the variable present, and GetDefaultPath treats
      // present and absent differently.
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(AccessKeyCredentialsTest, DefaultPathFollowsTheProfile) {
  // Both guards come before the first setenv; created later, they would save the test's own
  // values.
  EnvironmentGuard profile("USERPROFILE");
  EnvironmentGuard home("HOME");
  // With both variables set, USERPROFILE has to win over HOME.
  setenv("USERPROFILE", "/profile", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(AccessKeyCredentials::GetDefaultPath(), "/profile/.varnok/credentials.properties");
  unsetenv("USERPROFILE");
  EXPECT_EQ(AccessKeyCredentials::GetDefaultPath(), "/home/u/.varnok/credentials.properties");
  setenv("HOME", "", 1);  // set but empty still counts as set
  EXPECT_EQ(AccessKeyCredentials::GetDefaultPath(), "/.varnok/credentials.properties");
  // With neither variable set there is no default path, and the empty path must read as no
  // credentials.
  unsetenv("HOME");
  EXPECT_EQ(AccessKeyCredentials::GetDefaultPath(), "");
  EXPECT_FALSE(AccessKeyCredentials::ReadFromFile("").has_value());
}

TEST(AccessKeyCredentialsTest, ReadsTheDefaultFile) {
  EnvironmentGuard profile("USERPROFILE");
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto root = std::filesystem::temp_directory_path() / ("creds-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / ".varnok");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(root / ".varnok" / "credentials.properties")
      << "varnok.access.key.id=id\nvarnok.access.key.secret=secret\n";
  // USERPROFILE alone is enough, as it takes precedence over HOME in the path that ReadFromFile
  // uses when given no argument.
  setenv("USERPROFILE", root.c_str(), 1);
  const auto credentials = AccessKeyCredentials::ReadFromFile();
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->key_id, "id");
  EXPECT_EQ(credentials->secret, "secret");
  EXPECT_FALSE(AccessKeyCredentials::ReadFromFile((root / "missing").string()).has_value());
  std::filesystem::remove_all(root);
}

// A file that is no small regular file is refused before anything is read
// from it, naming the file and what it is; nothing blocks or runs on.
TEST(AccessKeyCredentialsTest, OnlyASmallRegularFileIsRead) {
  tesk::test::TempDirectory folder;
  const std::string keys = "varnok.access.key.id=id\nvarnok.access.key.secret=secret\n";
  // Comment lines up to exactly the bound, the keys last.
  constexpr std::size_t kBound = tesk::authentication::kMaxCredentialsFileBytes;
  std::string at_bound;
  // The keys take 56 bytes, so with a bound of 65536 the filler is 65480 bytes: 65 lines of 1000
  // and one of 480. The min cuts the last line to what is left, which the loop condition keeps at
  // one byte or more.
  while (at_bound.size() + keys.size() < kBound) {
    const std::size_t line = std::min<std::size_t>(1000, kBound - keys.size() - at_bound.size());
    at_bound += std::string(line - 1, '#') + "\n";
  }
  at_bound += keys;
  ASSERT_EQ(at_bound.size(), kBound);

  const std::string fifo = folder.Join("fifo");
  // No process writes to this FIFO, so an ordinary open for reading would wait forever and hang
  // the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = folder.Join("zero");
  // The link must be judged by its target, a device that delivers zero bytes without end.
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string directory = folder.Join("directory");
  std::filesystem::create_directory(directory);
  const std::string over = folder.Join("over");
  // The extra # only lengthens the first comment line. The content stays readable and the size of
  // 65537 bytes is the sole ground for refusal.
  std::ofstream(over, std::ios::binary) << "#" << at_bound;
  const std::string huge = folder.Join("huge");
  std::ofstream(huge, std::ios::binary) << keys;
  // 100 times 2^20 is the 104857600 in the expected message. The valid keys stay at the front, so
  // a reader that ignored the size would find them.
  std::filesystem::resize_file(huge, 100u << 20);  // sparse: costs no disk
  const std::string exact = folder.Join("exact");
  std::ofstream(exact, std::ios::binary) << at_bound;
  const std::string marked = folder.Join("marked");
  std::ofstream(marked, std::ios::binary) << "\xEF\xBB\xBF" << keys;

  const struct {
    std::string path;
    const char* says;  // null: read
  } cases[] = {
      {fifo, "is a FIFO, not a regular file"},
      {zero, "is a character device, not a regular file"},
      {directory, "is a directory, not a regular file"},
      {over, "is 65537 bytes, more than 65536"},
      {huge, "is 104857600 bytes, more than 65536"},
      {folder.Join("missing"), "cannot be opened: No such file or directory"},
      {exact, nullptr},
      {marked, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    tesk::test::LogCapture log;
    // Starts at a value the call is not expected to leave, so the 0 below shows that it was
    // written. A missing or unsuitable file is no shortage either.
    int shortage = -1;
    const auto credentials = AccessKeyCredentials::ReadFromFile(c.path, shortage);
    EXPECT_EQ(credentials.has_value(), c.says == nullptr);
    EXPECT_EQ(shortage, 0);
    if (c.says != nullptr) {
      EXPECT_TRUE(log.Contains("Credentials refused: " + c.path + " " + c.says));
    } else if (credentials) {
      EXPECT_EQ(credentials->key_id, "id");
      EXPECT_EQ(credentials->secret, "secret");
    }
  }
}

// No descriptor left is no verdict on the file: the caller learns it was
// not read at all, and the log says why.
TEST(AccessKeyCredentialsTest, FileThatCannotBeOpenedForWantOfDescriptorsIsTold) {
  tesk::test::TempDirectory folder;
  const std::string path = folder.Join("credentials.properties");
  std::ofstream(path) << "varnok.access.key.id=id\nvarnok.access.key.secret=secret\n";
  tesk::test::LogCapture log;
  // Starts at 0, so the EMFILE below must come from the call.
  int shortage = 0;
  std::optional<AccessKeyCredentials> credentials;
  {
    // The block limits the refusal to this one read; the read after it has to open the same path
    // normally.
    const tesk::test::RefusedDescriptors refused(tesk::test::RefusedDescriptors::Call::kOpen);
    credentials = AccessKeyCredentials::ReadFromFile(path, shortage);
  }
  EXPECT_FALSE(credentials.has_value());
  EXPECT_EQ(shortage, EMFILE);
  EXPECT_TRUE(log.Contains("Credentials refused: " + path + " cannot be opened: Too many open files"));
  // The unchanged file now reads, which shows that the earlier failure was not about its content,
  // and shortage must go from EMFILE back to 0.
  ASSERT_TRUE(AccessKeyCredentials::ReadFromFile(path, shortage).has_value());
  EXPECT_EQ(shortage, 0);
}

}  // namespace
