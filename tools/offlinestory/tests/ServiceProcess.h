#pragma once

// The local platform service as a process of its own, serving the sample
// catalog on 127.0.0.1: started on a free port the first time and on that
// same port after each stop, so that a client's endpoints stay valid across
// restarts. Its request log (one line per answered request) goes to a file.
//
// Not thread-safe: one test thread starts and stops it. The destructor stops
// a running service.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tests/support/ChildProgram.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/samplecatalog/SampleServerSession.h"

namespace tesk::offlinestory {

class ServiceProcess {
 public:
  /// Files go to `folder`, which must exist.
  explicit ServiceProcess(std::string folder) : folder_(std::move(folder)) {}
  ~ServiceProcess() { Stop(); }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  /// Starts the service; versions above `hide_above` stay hidden. False,
  /// with the reason in `error`, when it does not come up within 10 s.
  bool Start(std::optional<std::int64_t> hide_above, std::string& error) {
    Stop();
    if (key_id_.empty() && !WriteKey(error)) {
      return false;
    }
    const std::string port_file = folder_ + "/port";
    ::unlink(port_file.c_str());
    std::vector<std::string> arguments = {TESK_TOOL_LOCALPLATFORM,
                                          "--catalog",
                                          TESK_SAMPLE_CATALOG_DIR,
                                          "--credentials",
                                          folder_ + "/service-credentials.properties",
                                          "--port",
                                          std::to_string(port_),
                                          "--port-file",
                                          port_file};
    if (hide_above) {
      arguments.insert(arguments.end(), {"--hide-above", std::to_string(*hide_above)});
    }
    test::ChildProgram program;
    program.arguments = arguments;
    program.output_path = LogPath();
    program.errors_only = true;
    program.append = true;
    pid_ = test::StartChild(program);
    if (pid_ <= 0) {
      pid_ = -1;
      error = "cannot start " + arguments[0];
      return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream file(port_file);
      int port = 0;
      if (file >> port && port > 0) {
        port_ = static_cast<std::uint16_t>(port);
        return true;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error = "the service did not start; its log:\n" + ReadLog();
    Stop();
    return false;
  }

  /// Stops the service and waits for its end; nothing when it is not running.
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  bool Running() const { return pid_ > 0; }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  /// This service's endpoints and the access key that signs in, for a
  /// server session; its network and pool are the caller's to set.
  samplecatalog::SampleServerSession::Endpoints SessionEndpoints() const {
    samplecatalog::SampleServerSession::Endpoints endpoints;
    endpoints.lookup_url = Origin() + "/lookup/v1";
    endpoints.catalogs_url = Origin() + "/direct/v1";
    endpoints.token_url = Origin() + "/oauth2/token";
    endpoints.key_id = key_id_;
    endpoints.secret = secret_;
    return endpoints;
  }

  /// Everything the service wrote since it first started.
  std::string ReadLog() const {
    std::ifstream file(LogPath(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  /// The log's lines from `from` on (a count of earlier lines).
  std::vector<std::string> LogLines(std::size_t from = 0) const {
    std::vector<std::string> lines;
    std::istringstream text(ReadLog());
    std::size_t index = 0;
    for (std::string line; std::getline(text, line); ++index) {
      if (index >= from) {
        lines.push_back(line);
      }
    }
    return lines;
  }

 private:
  std::string LogPath() const { return folder_ + "/localplatform.log"; }

  bool WriteKey(std::string& error) {
    const std::string path = folder_ + "/service-credentials.properties";
    if (!localplatform::WriteRandomCredentials(path, "", error)) {
      return false;
    }
    const auto key = authentication::AccessKeyCredentials::ReadFromFile(path);
    if (!key) {
      error = "cannot read " + path;
      return false;
    }
    key_id_ = key->key_id;
    secret_ = key->secret;
    return true;
  }

  std::string folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string key_id_;
  std::string secret_;
};

}  // namespace tesk::offlinestory
