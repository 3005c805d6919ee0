#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "tests/support/src/LoopbackConnection.h"

namespace tesk::test {

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(LoopbackHttpServerSettings()) {}

LoopbackHttpServer::LoopbackHttpServer(LoopbackHttpServerSettings settings) : settings_(std::move(settings)) {
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (stop_fd_ < 0 || listen_fd_ < 0) {
    if (stop_fd_ >= 0) {
      ::close(stop_fd_);
    }
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
    }
    throw std::runtime_error("loopback service: no socket");
  }
  // The port is taken again at once after a restart while the last run's
  // connections linger in TIME_WAIT. A chosen port needs it too: a
  // connection keeps the flag of the socket it was accepted on, and one
  // without it blocks a later listener that asks for the port by number.
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(settings_.port);
  socklen_t length = sizeof(address);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    ::close(stop_fd_);
    throw std::runtime_error("loopback service: cannot listen on 127.0.0.1:" + std::to_string(settings_.port));
  }
  port_ = ntohs(address.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  Stop();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

std::string LoopbackHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LoopbackHttpServer::Url(const std::string& target) const { return BaseUrl() + target; }

void LoopbackHttpServer::Route(const std::string& route, LoopbackAnswer answer) {
  Route(route, [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void LoopbackHttpServer::Route(const std::string& route, std::vector<LoopbackAnswer> answers) {
  if (answers.empty()) {
    throw std::invalid_argument("loopback service: a route needs an answer");
  }
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  Route(route, [answers = std::move(answers), next](const RecordedRequest&) {
    const std::size_t index = next->fetch_add(1);
    return answers[std::min(index, answers.size() - 1)];
  });
}

void LoopbackHttpServer::Route(const std::string& route, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [known, known_handler] : routes_) {
    if (known == route) {
      known_handler = std::move(handler);
      return;
    }
  }
  routes_.emplace_back(route, std::move(handler));
}

LoopbackHttpServer::Handler LoopbackHttpServer::FindHandler(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Handler* best = nullptr;
  std::size_t best_prefix = 0;
  for (const auto& [route, handler] : routes_) {
    if (route == path) {
      return handler;
    }
    if (!route.empty() && route.back() == '*') {
      const std::size_t prefix = route.size() - 1;
      if (path.compare(0, prefix, route, 0, prefix) == 0 && (best == nullptr || prefix > best_prefix)) {
        best = &handler;
        best_prefix = prefix;
      }
    }
  }
  if (best != nullptr) {
    return *best;
  }
  return [](const RecordedRequest&) { return LoopbackAnswer(404, "no route"); };
}

void LoopbackHttpServer::Record(const RecordedRequest& request) {
  if (!settings_.record_requests) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  arrived_.notify_all();
}

void LoopbackHttpServer::Answered(const RecordedRequest& request, int status) {
  if (settings_.on_answer) {
    settings_.on_answer(request, status);
  }
}

std::vector<RecordedRequest> LoopbackHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> LoopbackHttpServer::RequestsBelow(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedRequest> found;
  for (const RecordedRequest& request : requests_) {
    if (request.path.compare(0, prefix.size(), prefix) == 0) {
      found.push_back(request);
    }
  }
  return found;
}

bool LoopbackHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackHttpServer::Stop() {
  if (stopped_.exchange(true)) {
    return;
  }
  const std::uint64_t one = 1;
  // The event stays readable, so every wait of every connection ends.
  [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof(one));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot_freed_.notify_all();
  }
  accept_thread_.join();
  std::vector<ConnectionThread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(connection_threads_);
  }
  for (ConnectionThread& connection : threads) {
    connection.thread.join();
  }
}

void LoopbackHttpServer::ReapFinished() {
  const auto finished = std::partition(connection_threads_.begin(), connection_threads_.end(),
                                       [](const ConnectionThread& connection) { return !connection.done->load(); });
  for (auto it = finished; it != connection_threads_.end(); ++it) {
    it->thread.join();
  }
  connection_threads_.erase(finished, connection_threads_.end());
}

void LoopbackHttpServer::AcceptLoop() {
  while (true) {
    pollfd waits[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 || (waits[1].revents & POLLIN) != 0) {
      return;
    }
    if ((waits[0].revents & POLLIN) == 0) {
      continue;
    }
    {
      // At the cap, new connections wait in the listen queue.
      std::unique_lock<std::mutex> lock(mutex_);
      ReapFinished();
      slot_freed_.wait(lock, [this] {
        return stopped_.load() || settings_.max_connections == 0 ||
               active_connections_ < settings_.max_connections;
      });
      if (stopped_.load()) {
        return;
      }
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    const std::size_t index = accepted_.fetch_add(1) + 1;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(mutex_);
    ++active_connections_;
    connection_threads_.push_back({std::thread([this, fd, index, done] {
                                     {
                                       Connection connection(*this, fd, stop_fd_, index);
                                       connection.Serve();
                                     }
                                     std::lock_guard<std::mutex> finished(mutex_);
                                     --active_connections_;
                                     done->store(true);
                                     slot_freed_.notify_all();
                                   }),
                                   done});
  }
}

}  // namespace tesk::test
