/*
 * Runs the built service program as a child process and judges it by its exit code, its log, its
 * port file and its answers over HTTP. The tests first have the program write a credentials file,
 * then start it again to serve a small catalog with that file. The port file is the signal that it
 * listens and on which port. The tests skip when the program has not been built.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/TempDirectory.h"
#include "tools/localplatform/tests/CatalogFolderWriter.h"
#include "tools/localplatform/tests/RawHttp.h"

namespace tesk::localplatform::testing {
namespace {

// Tests run in the build tree's top folder.
constexpr char kProgram[] = "tools/localplatform/localplatform";

// Gives an empty string for a file that does not exist yet, which the waiting loop in port_of
// relies on.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

/// Starts the program with `arguments`, its standard error going to
/// `error_path`; the process id, or -1.
pid_t Spawn(std::vector<std::string> arguments, const std::string& error_path) {
  // The program's path goes first, since a process expects its own name as argument zero.
  arguments.insert(arguments.begin(), kProgram);
  test::ChildProgram program;
  program.arguments = std::move(arguments);
  program.output_path = error_path;
  program.errors_only = true;
  return test::StartChild(program);
}

// Blocks until the child has ended, so a program that should serve must be sent a signal first.
int ExitCode(pid_t pid) { return test::WaitForChild(pid); }

class ServiceProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kProgram)) {
      GTEST_SKIP() << kProgram << " is not built";
    }
  }

  test::TempDirectory temp_;
};

TEST_F(ServiceProgramTest, WritesAKeyThenServesOnAFreePortUntilTerminated) {
  const std::string credentials = temp_.Join("credentials.properties");
  // In this mode the program writes the file and ends. The port is used only to form the token
  // endpoint's URL, so the service may later listen on another one.
  EXPECT_EQ(ExitCode(Spawn({"--write-credentials", credentials, "--port", "31005"}, temp_.Join("write.log"))), 0);
  const auto key = authentication::AccessKeyCredentials::ReadFromFile(credentials);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->endpoint_url, "http://127.0.0.1:31005/oauth2/token");

  CatalogFolderWriter::Write(temp_.Join("catalog"), SmallSample());
  const std::string port_file = temp_.Join("port");
  const pid_t pid = Spawn({"--catalog", temp_.Join("catalog"), "--credentials", credentials, "--port", "0",
                           "--port-file", port_file, "--clock-offset", "3600"},
                          temp_.Join("service.log"));
  ASSERT_GT(pid, 0);
  // Waits up to 10 s, 200 steps of 50 ms, for the service to report its port.
  for (int i = 0; i < 200 && !std::filesystem::exists(port_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string port_text = ReadAll(port_file);
  ASSERT_FALSE(port_text.empty()) << ReadAll(temp_.Join("service.log"));
  const auto port = static_cast<std::uint16_t>(std::stoi(port_text));
  EXPECT_NE(port, 0);

  const std::string time = SendRaw(port, RawGet("/timestamp"));
  EXPECT_EQ(RawStatus(time), 200);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The 13 characters skipped are the opening brace, the quoted name and the colon; stoll then
  // stops at the first character after the number. The service's clock runs 3600 s ahead, with 5 s
  // allowed for delay.
  EXPECT_NEAR(std::stoll(time.substr(time.find("{\"timestamp\":") + 13)), now + 3600, 5);
  // The time is given to anyone, but a lookup without a bearer token is refused.
  EXPECT_EQ(RawStatus(SendRaw(port, RawGet("/lookup/v1/platform/apis"))), 401);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // SIGTERM is a normal end with code 0. Waiting for it also means that the log is complete before
  // it is read.
  EXPECT_EQ(ExitCode(pid), 0);
  const std::string log = ReadAll(temp_.Join("service.log"));
  EXPECT_NE(log.find("GET /timestamp 200 bearer=no"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /lookup/v1/platform/apis 401 bearer=no"), std::string::npos) << log;
  // The access key's secret must never reach the log.
  EXPECT_EQ(log.find(key->secret), std::string::npos);
}

// A service killed on a port it was given by the system: a new one listens
// on that port at once, though the old one's closed connection lingers there.
TEST_F(ServiceProgramTest, ListensAgainAtOnceOnThePortOfAKilledService) {
  const std::string credentials = temp_.Join("credentials.properties");
  ASSERT_EQ(ExitCode(Spawn({"--write-credentials", credentials, "--port", "31005"}, temp_.Join("write.log"))), 0);
  CatalogFolderWriter::Write(temp_.Join("catalog"), SmallSample());
  const auto serve = [&](const std::string& port, const std::string& name) {
    return Spawn({"--catalog", temp_.Join("catalog"), "--credentials", credentials, "--port", port, "--port-file",
                  temp_.Join(name + ".port")},
                 temp_.Join(name + ".log"));
  };
  const auto port_of = [&](const std::string& name) {
    // Waits for content and not just for the file, so a port file that is still empty is not taken
    // as an answer.
    for (int i = 0; i < 200 && ReadAll(temp_.Join(name + ".port")).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ReadAll(temp_.Join(name + ".port"));
  };
  const pid_t first = serve("0", "first");
  ASSERT_GT(first, 0);
  const std::string port = port_of("first");
  ASSERT_FALSE(port.empty()) << ReadAll(temp_.Join("first.log"));
  // The service closes this connection first: its end waits in TIME_WAIT.
  EXPECT_EQ(RawStatus(SendRaw(static_cast<std::uint16_t>(std::stoi(port)), RawGet("/timestamp"))), 200);
  // SIGKILL cannot be handled, so the service gets no chance to shut down in order.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // Waits until the process is gone and its listening socket with it; the code itself does not
  // matter here.
  ExitCode(first);

  // The port file may end in a line feed, which must not become part of the argument.
  const pid_t second = serve(port.substr(0, port.find('\n')), "second");
  ASSERT_GT(second, 0);
  // Compares the whole text of both port files, so the second service must have got the very same
  // port.
  EXPECT_EQ(port_of("second"), port) << ReadAll(temp_.Join("second.log"));
  ::kill(second, SIGTERM);
  EXPECT_EQ(ExitCode(second), 0) << ReadAll(temp_.Join("second.log"));
}

TEST_F(ServiceProgramTest, RefusesMissingOrUnreadableInputs) {
  const std::string credentials = temp_.Join("credentials.properties");
  // An id without a secret, so the file exists but holds no usable key.
  std::ofstream(credentials) << "varnok.access.key.id = only-an-id\n";
  CatalogFolderWriter::Write(temp_.Join("catalog"), SmallSample());
  // Each case must end with code 2 instead of serving. Port 0 is fine for serving, but not for
  // writing credentials, whose endpoint URL needs a real port; 70000 is above the largest port,
  // 65535.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--catalog", temp_.Join("catalog")},
      {"--catalog", temp_.Join("catalog"), "--credentials", credentials, "--port", "0"},
      {"--catalog", temp_.Join("nosuch"), "--credentials", credentials, "--port", "0"},
      {"--write-credentials", temp_.Join("c"), "--port", "0"},
      {"--port", "70000"},
      {"--unknown", "x"},
  };
  for (const auto& arguments : cases) {
    EXPECT_EQ(ExitCode(Spawn(arguments, temp_.Join("error.log"))), 2) << ReadAll(temp_.Join("error.log"));
  }
}

}  // namespace
}  // namespace tesk::localplatform::testing
