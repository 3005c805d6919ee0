#include "tools/endtoend/tests/SeccompChild.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

namespace tesk::endtoend {
namespace seccomp_child {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "the call filter knows the system calls of x86-64 and AArch64 only"
#endif

constexpr std::uint32_t kHighestStandardDescriptor = 2;
constexpr int kPollMilliseconds = 20;

// Installs, on the calling thread only (no TSYNC), a filter that hands the
// `calls` (with `descriptors_only`, those on a descriptor above standard
// error) to a listener, and answers the listener's descriptor (-1 with
// `problem` set). A child the thread starts inherits the filter; the
// test's other threads do not.
int InstallFilter(const std::vector<std::uint32_t>& calls, bool descriptors_only, std::string& problem) {
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      // Another architecture's calls pass: the filter names this one's.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  // A trapped call jumps past the others and the "allow".
  const auto count = static_cast<std::uint32_t>(calls.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls[i], static_cast<std::uint8_t>(count - i), 0));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  if (descriptors_only) {
    // The low half of the first argument: a descriptor is an int.
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, kHighestStandardDescriptor, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));

  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    problem = std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno);
    return -1;
  }
  const long listener = ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
  if (listener < 0) {
    problem = std::string("seccomp: ") + std::strerror(errno);
    return -1;
  }
  return static_cast<int>(listener);
}

// Answers the filtered processes' trapped calls as the judge says.
class Answerer {
 public:
  Answerer(int listener, const CallJudge& judge) : listener_(listener), judge_(judge) {
    seccomp_notif_sizes sizes{};
    std::size_t request_size = sizeof(seccomp_notif);
    std::size_t response_size = sizeof(seccomp_notif_resp);
    if (::syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) == 0) {
      request_size = std::max<std::size_t>(request_size, sizes.seccomp_notif);
      response_size = std::max<std::size_t>(response_size, sizes.seccomp_notif_resp);
    }
    // Words, so the kernel's 64-bit fields are aligned.
    request_.resize(request_size / sizeof(std::uint64_t) + 1);
    response_.resize(response_size / sizeof(std::uint64_t) + 1);
  }

  // Answers the calls that arrive within one poll period.
  void AnswerWaiting() {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, kPollMilliseconds) <= 0 || (ready.revents & POLLIN) == 0) {
      return;
    }
    std::fill(request_.begin(), request_.end(), 0);
    auto* request = reinterpret_cast<seccomp_notif*>(request_.data());
    // Fails when the caller went away meanwhile.
    if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) {
      return;
    }
    std::fill(response_.begin(), response_.end(), 0);
    auto* response = reinterpret_cast<seccomp_notif_resp*>(response_.data());
    response->id = request->id;
    const int error = judge_(static_cast<pid_t>(request->pid), request->data);
    if (error == kHoldCall) {
      // Unanswered, the call waits until a signal interrupts it.
      return;
    }
    if (error != 0) {
      response->error = -error;
    } else {
      response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    (void)::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, response);
  }

 private:
  int listener_;
  const CallJudge& judge_;
  std::vector<std::uint64_t> request_;
  std::vector<std::uint64_t> response_;
};

std::string ReadLink(const std::string& link) {
  char target[4096];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof(target));
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace seccomp_child

std::string TrappedPath(pid_t pid, std::uint64_t address, int directory) {
  std::ifstream memory("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  memory.seekg(static_cast<std::streamoff>(address));
  std::string path;
  char c = 0;
  while (path.size() < 4096 && memory.get(c) && c != '\0') {
    path.push_back(c);
  }
  if (!memory || path.empty()) {
    return std::string();
  }
  if (path.front() != '/') {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string base = seccomp_child::ReadLink(directory == AT_FDCWD ? proc + "/cwd"
                                                                           : proc + "/fd/" + std::to_string(directory));
    if (base.empty()) {
      return std::string();
    }
    path = base + "/" + path;
  }
  return std::filesystem::path(path).lexically_normal().string();
}

std::string DescriptorTarget(pid_t pid, std::uint64_t descriptor) {
  return seccomp_child::ReadLink("/proc/" + std::to_string(pid) + "/fd/" +
                                 std::to_string(static_cast<int>(descriptor)));
}

bool IsDescriptorBelow(pid_t pid, std::uint64_t descriptor, const std::string& folder) {
  return DescriptorTarget(pid, descriptor).rfind(folder + "/", 0) == 0;
}

std::string CanonicalFolder(const std::string& folder) {
  std::error_code unused;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, unused);
  return canonical.empty() ? folder : canonical.string();
}

int RunChildJudgingCalls(const test::ChildProgram& program, const std::vector<std::uint32_t>& calls,
                         bool descriptors_only, const CallJudge& judge, std::string& problem) {
  std::promise<int> listener_made;
  std::future<int> listener_future = listener_made.get_future();
  // 0 while the start runs, then the process id or -1.
  std::atomic<pid_t> child{0};
  std::string start_problem;
  // A thread of its own carries the filter; this one answers its calls
  // (the start itself may make them, as the sanitizers' probes do).
  std::thread starter([&] {
    const int listener = seccomp_child::InstallFilter(calls, descriptors_only, start_problem);
    listener_made.set_value(listener);
    if (listener < 0) {
      child = -1;
      return;
    }
    const pid_t pid = test::StartChild(program);
    if (pid < 0) {
      start_problem = std::string("the program could not start: ") + std::strerror(errno);
    }
    child = pid < 0 ? -1 : pid;
  });
  const int listener = listener_future.get();
  int wait_status = -1;
  if (listener >= 0) {
    seccomp_child::Answerer answerer(listener, judge);
    while (true) {
      answerer.AnswerWaiting();
      const pid_t pid = child.load();
      int status = 0;
      if (pid < 0) {
        break;
      }
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        wait_status = status;
        break;
      }
    }
    // Calls still waiting for an answer (the starter's own) fail from here on
    // rather than wait.
    ::close(listener);
  }
  starter.join();
  problem = start_problem;
  return wait_status;
}

}  // namespace tesk::endtoend
