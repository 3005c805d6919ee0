// Returns from main while a thread of its own still logs. The thread is:
//  thread   a bare detached thread;
//  pool     a pool worker whose task dropped the last reference to its pool;
//  network  the network's worker, whose completion dropped the network;
//  session  the HTTP session's thread, whose header callback dropped the
//           network (and with it the session).
// The last two take the URL of a service that answers. Prints "logging"
// once the late thread has logged, then main returns.

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/http/NetworkCurl.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"

namespace {

std::atomic<int> g_lines{0};
std::atomic<bool> g_handed{false};

void LogForEver() {
  for (;;) {
    TESK_LOG_INFO("LateLogger", "still logging, line %d", g_lines.fetch_add(1));
  }
}

// Owns `object` until the thread that drops it has it in hand.
template <typename T>
std::shared_ptr<std::shared_ptr<T>> HoldUntilHanded(std::shared_ptr<T> object) {
  return std::make_shared<std::shared_ptr<T>>(std::move(object));
}

template <typename T>
void DropAndLog(const std::shared_ptr<std::shared_ptr<T>>& holder) {
  while (!g_handed.load()) {
    std::this_thread::yield();
  }
  holder->reset();
  LogForEver();
}

bool StartLateThread(const std::string& mode, const std::string& url) {
  if (mode == "thread") {
    std::thread(LogForEver).detach();
    return true;
  }
  if (mode == "pool") {
    auto holder = HoldUntilHanded(std::make_shared<tesk::thread::ThreadPoolTaskScheduler>(1));
    (*holder)->EnqueueTask([holder] { DropAndLog(holder); });
    return true;
  }
  if (mode == "network" || mode == "session") {
    auto holder = HoldUntilHanded(std::make_shared<tesk::http::NetworkCurl>(1));
    tesk::http::Network::Callback on_done;
    tesk::http::Network::HeaderCallback on_header;
    if (mode == "network") {
      on_done = [holder](tesk::http::NetworkResponse) { DropAndLog(holder); };
    } else {
      on_header = [holder](const std::string&, const std::string&) { DropAndLog(holder); };
    }
    return (*holder)
        ->Send(tesk::http::NetworkRequest(url), nullptr, std::move(on_done), std::move(on_header), nullptr)
        .IsSuccessful();
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !StartLateThread(argv[1], argc > 2 ? argv[2] : "")) {
    std::fprintf(stderr, "usage: late_logger thread|pool|network URL|session URL\n");
    return 2;
  }
  g_handed.store(true);
  while (g_lines.load() < 20) {
    std::this_thread::yield();
  }
  std::fprintf(stdout, "logging\n");
  return 0;
}
