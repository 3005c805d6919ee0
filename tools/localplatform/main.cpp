// The local platform service: the platform's lookup, account, metadata,
// query and blob services for one catalog folder, on 127.0.0.1 only.
//
//   localplatform --catalog DIR --credentials FILE [--port N] [--port-file FILE]
//                 [--hide-above VERSION] [--clock-offset SECONDS]
//   localplatform --write-credentials FILE [--port N]
//
// The second form writes a random access key (mode 0600) whose token
// endpoint is the service's on that port; the service has no key of its own.
// Each answered request is written to standard error as one line: method,
// target, status and whether a valid bearer token came. It runs until
// SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"

namespace {

constexpr const char* kUsage =
    "usage: localplatform --catalog DIR --credentials FILE [--port N] [--port-file FILE]\n"
    "                     [--hide-above VERSION] [--clock-offset SECONDS]\n"
    "       localplatform --write-credentials FILE [--port N]\n";

template <typename Number>
std::optional<Number> ParseNumber(const std::string& text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Written beside and renamed over, so a reader never sees half a number.
bool WritePortFile(const std::string& path, std::uint16_t port) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << port << "\n";
    if (!file.flush()) {
      return false;
    }
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int Fail(const std::string& message) {
  std::cerr << "localplatform: " << message << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (name.rfind("--", 0) != 0 || i + 1 >= argc || options.count(name) != 0) {
      std::cerr << kUsage;
      return 2;
    }
    options[name] = argv[++i];
  }
  const auto option = [&](const std::string& name) -> std::optional<std::string> {
    const auto found = options.find(name);
    return found == options.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  for (const auto& [name, value] : options) {
    if (name != "--catalog" && name != "--credentials" && name != "--port" && name != "--port-file" &&
        name != "--hide-above" && name != "--clock-offset" && name != "--write-credentials") {
      std::cerr << kUsage;
      return 2;
    }
  }

  std::uint16_t port = tesk::localplatform::kDefaultPort;
  if (const auto text = option("--port")) {
    const auto parsed = ParseNumber<std::uint16_t>(*text);
    if (!parsed) {
      return Fail("--port takes 0 to 65535");
    }
    port = *parsed;
  }

  if (const auto path = option("--write-credentials")) {
    if (port == 0) {
      return Fail("--write-credentials needs the port the service will listen on");
    }
    std::string error;
    if (!tesk::localplatform::WriteRandomCredentials(
            *path, "http://127.0.0.1:" + std::to_string(port) + "/oauth2/token", error)) {
      return Fail(error);
    }
    return 0;
  }

  const auto catalog = option("--catalog");
  const auto credentials_path = option("--credentials");
  if (!catalog || !credentials_path) {
    std::cerr << kUsage;
    return 2;
  }
  auto credentials = tesk::authentication::AccessKeyCredentials::ReadFromFile(*credentials_path);
  if (!credentials) {
    return Fail("cannot read a key id and secret from " + *credentials_path);
  }
  tesk::localplatform::LocalPlatformSettings settings(std::move(*credentials));
  settings.catalog_folder = *catalog;
  settings.port = port;
  if (const auto text = option("--hide-above")) {
    settings.hide_above = ParseNumber<std::int64_t>(*text);
    if (!settings.hide_above) {
      return Fail("--hide-above takes a version");
    }
  }
  if (const auto text = option("--clock-offset")) {
    const auto seconds = ParseNumber<std::int64_t>(*text);
    if (!seconds) {
      return Fail("--clock-offset takes seconds");
    }
    settings.clock_offset = std::chrono::seconds(*seconds);
  }
  std::mutex output;
  settings.on_request = [&output](const tesk::localplatform::RequestLogEntry& entry) {
    std::lock_guard<std::mutex> lock(output);
    std::cerr << entry.ToLine() << std::endl;
  };

  // The signals are taken by sigwait below, on this thread only: block them
  // before the service starts its threads, which inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    tesk::localplatform::LocalPlatformService service(std::move(settings));
    if (const auto path = option("--port-file"); path && !WritePortFile(*path, service.Port())) {
      return Fail("cannot write the port to " + *path);
    }
    {
      std::lock_guard<std::mutex> lock(output);
      std::cerr << "localplatform: serving " << *catalog << " at " << service.Origin() << std::endl;
    }
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
  } catch (const std::exception& failure) {
    return Fail(failure.what());
  }
  return 0;
}
