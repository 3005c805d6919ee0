#include "tools/endtoend/tests/WriteFilteredChild.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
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
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tesk::endtoend {
namespace write_filter {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "the write filter knows the system calls of x86-64 and AArch64 only"
#endif

// The calls that put bytes into a file; each takes the descriptor first.
constexpr std::uint32_t kWrites[] = {__NR_write,   __NR_pwrite64,  __NR_writev,
                                     __NR_pwritev, __NR_pwritev2, __NR_fallocate};
constexpr std::uint32_t kWriteCount = sizeof(kWrites) / sizeof(kWrites[0]);
constexpr std::uint32_t kHighestStandardDescriptor = 2;
constexpr int kPollMilliseconds = 20;

// Installs, on the calling thread only (no TSYNC), a filter that hands
// each write call on a descriptor above standard error to a listener, and
// answers the listener's descriptor (-1 with `problem` set). A child the
// thread starts inherits the filter; the test's other threads do not.
int InstallFilter(std::string& problem) {
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      // Another architecture's calls pass: the filter names this one's.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  // A write call jumps past the others and the "allow" to the descriptor.
  for (std::uint32_t i = 0; i < kWriteCount; ++i) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kWrites[i], static_cast<std::uint8_t>(kWriteCount - i), 0));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  // The low half of the first argument: a descriptor is an int.
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, kHighestStandardDescriptor, 1, 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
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

// What the process's descriptor names, as its link under /proc shows it;
// "" when that cannot be read (the caller went away).
std::string DescriptorTarget(std::uint32_t pid, std::uint64_t descriptor) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(static_cast<int>(descriptor));
  char target[4096];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof(target));
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// Answers the filtered processes' write calls as the judge says.
class Answerer {
 public:
  Answerer(int listener, const WriteJudge& judge) : listener_(listener), judge_(judge) {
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
    const std::string target = DescriptorTarget(request->pid, request->data.args[0]);
    switch (judge_(static_cast<pid_t>(request->pid), target)) {
      case WriteVerdict::kGoOn:
        response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        break;
      case WriteVerdict::kNoSpace:
        response->error = -ENOSPC;
        break;
      case WriteVerdict::kHold:
        // Unanswered, the call waits until a signal interrupts it.
        return;
    }
    (void)::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, response);
  }

 private:
  int listener_;
  const WriteJudge& judge_;
  std::vector<std::uint64_t> request_;
  std::vector<std::uint64_t> response_;
};

}  // namespace write_filter

int RunChildJudgingWrites(const test::ChildProgram& program, const WriteJudge& judge, std::string& problem) {
  std::promise<int> listener_made;
  std::future<int> listener_future = listener_made.get_future();
  // 0 while the start runs, then the process id or -1.
  std::atomic<pid_t> child{0};
  std::string start_problem;
  // A thread of its own carries the filter; this one answers its calls
  // (the start itself may write, as the sanitizers' probes do).
  std::thread starter([&] {
    const int listener = write_filter::InstallFilter(start_problem);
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
    write_filter::Answerer answerer(listener, judge);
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
