// HTTP transfer over loopback: NetworkCurl beside bare libcurl doing the same
// transfers against the same loopback service.
//   many small GETs with 16 requests in flight;
//   one 64 MiB body through the data callback into a payload.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/http/NetworkCurl.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {

// Requests per timed round in both small-GET benchmarks; the final waits compare their completion
// count with this number, so a round ends only when all 1,000 transfers have been accounted for.
constexpr int kSmallRequests = 1000;
// Both sides take their concurrency from here: it caps sent minus done in the NetworkCurl loop and
// is the number of easy handles in the bare one. Giving the two sides different values would make
// the figures incomparable.
constexpr int kInFlight = 16;
// 64u << 20 is 67,108,864 bytes. The figure has to fit an int, because BufferSink moves its write
// position with pbump, which takes one.
constexpr std::size_t kLargeBody = 64u << 20;
// The receive buffer of our session, so that both sides read alike.
constexpr long kReceiveBufferBytes = 64 * 1024;

// Builds the one server on first use and hands the same one to every later caller. The routes are
// registered in the initializer of a second local static, so they are set once, before the first
// caller can ask for a URL.
tesk::test::LoopbackHttpServer& Server() {
  static tesk::test::LoopbackHttpServer server;
  static const bool routed = [] {
    server.Route("/small", tesk::test::LoopbackAnswer(200, std::string(200, 's')));
    server.Route("/large", tesk::test::LoopbackAnswer(200, std::string(kLargeBody, 'L')));
    return true;
  }();
  // The flag exists only for its initializer; the cast keeps the compiler from reporting an unused
  // variable.
  static_cast<void>(routed);
  return server;
}

// A payload over a fixed buffer that can tell and move its write position.
class BufferSink : public std::streambuf {
 public:
  // The put area is the whole buffer from the start. overflow is not overridden, so once the
  // buffer is full further bytes are refused rather than stored, and the buffer never grows.
  explicit BufferSink(std::vector<char>& buffer) : buffer_(buffer) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

 protected:
  // Turns a relative seek into an absolute one. "End" means the end of the buffer, not of the
  // bytes written so far. tellp arrives here as offset 0 from the current position: after 100
  // written bytes base is 100, and seekpos(100) leaves the position where it was and returns 100.
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override {
    const off_type base = direction == std::ios_base::cur ? pptr() - pbase() : direction == std::ios_base::end
                                                                                     ? static_cast<off_type>(buffer_.size())
                                                                                     : 0;
    return seekpos(pos_type(base + offset), std::ios_base::out);
  }
  // Accepts 0 up to and including the buffer size, the position of a full buffer; anything else
  // returns -1 and leaves the write position alone.
  pos_type seekpos(pos_type position, std::ios_base::openmode) override {
    const off_type offset = position;
    if (offset < 0 || offset > static_cast<off_type>(buffer_.size())) {
      return pos_type(off_type(-1));
    }
    // pbump moves relative to the current position, so setp first takes the pointer back to the
    // start; without it a seek to 10 from 100 would end at 110.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    pbump(static_cast<int>(offset));
    return position;
  }

 private:
  // Borrowed: the vector must outlive the sink and keep its size, since the put area points
  // straight into its storage.
  std::vector<char>& buffer_;
};

// Sends from the benchmark thread while completions come in through the callback. The counters,
// mutex and condition variable belong to one round and are captured by reference, so the round may
// not end before its last callback, which the wait for done == kSmallRequests ensures.
void NetworkCurlSmallGets(benchmark::State& state) {
  const std::string url = Server().Url("/small");
  tesk::http::NetworkCurl network(kInFlight);
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    int failed = 0;
    int sent = 0;
    std::unique_lock<std::mutex> lock(mutex);
    while (sent < kSmallRequests) {
      changed.wait(lock, [&] { return sent - done < kInFlight; });
      // The lock is dropped around Send because the completion callback takes the same mutex. A
      // completion may thus be counted before its send is, making sent - done briefly -1; both are
      // signed, so the comparison with kInFlight still holds.
      lock.unlock();
      const auto outcome = network.Send(
          tesk::http::NetworkRequest(url), nullptr,
          [&](tesk::http::NetworkResponse response) {
            std::lock_guard<std::mutex> guard(mutex);
            ++done;
            failed += response.GetStatus() == 200 ? 0 : 1;
            // Notified with the mutex still held, so the waiting thread cannot wake, finish the
            // round and destroy the condition variable while this call is using it.
            changed.notify_all();
          },
          nullptr, nullptr);
      lock.lock();
      if (outcome.IsSuccessful()) {
        ++sent;
      } else {
        // A slot frees just after its completion; try again shortly.
        lock.unlock();
        // The sleep is outside the lock so that completions can get in. The refused request was
        // not added to sent, so the loop makes another attempt for it.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        lock.lock();
      }
    }
    changed.wait(lock, [&] { return done == kSmallRequests; });
    if (failed != 0) {
      state.SkipWithError("a request failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
  state.counters["connections"] = static_cast<double>(Server().AcceptedConnections());
}

// Reports the full length as consumed; libcurl takes a smaller number as a write error and ends
// the transfer.
std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Drives all transfers from this one thread. Sixteen easy handles are reused until 1,000 transfers
// are done, and the multi handle keeps their connections open for the next request.
void BareCurlSmallGets(benchmark::State& state) {
  const std::string url = Server().Url("/small");
  CURLM* multi = curl_multi_init();
  // The request NetworkCurl sends, byte for byte: its agent, the encodings
  // libcurl decodes and no Accept line. Both sides read with the same buffer
  // and leave signals alone.
  curl_slist* headers = curl_slist_append(nullptr, "Accept:");
  std::vector<CURL*> handles;
  for (int i = 0; i < kInFlight; ++i) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "TESK Http Client");
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // libcurl keeps the pointer and does not copy the list, so the one list shared by all handles
    // is freed only after they are cleaned up.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    handles.push_back(easy);
  }
  for (auto _ : state) {
    int started = 0;
    int done = 0;
    for (CURL* easy : handles) {
      curl_multi_add_handle(multi, easy);
      ++started;
    }
    // Of the 1,000 transfers 16 start above and 984 start as others finish. The last 16
    // completions only remove their handles, so a round ends with none attached and the next can
    // add them all again.
    while (done < kSmallRequests) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) {
          continue;
        }
        // The message is invalid once its handle is removed, so the handle and the result are read
        // first.
        CURL* easy = message->easy_handle;
        if (message->data.result != CURLE_OK) {
          state.SkipWithError("a transfer failed");
        }
        // A finished handle must leave the multi handle before it can be added again for another
        // transfer.
        curl_multi_remove_handle(multi, easy);
        ++done;
        if (started < kSmallRequests) {
          curl_multi_add_handle(multi, easy);
          ++started;
        }
      }
      // Without this check the last pass would poll with no transfer left and could add up to a
      // second to the round.
      if (done < kSmallRequests) {
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      }
    }
  }
  for (CURL* easy : handles) {
    curl_easy_cleanup(easy);
  }
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
}

void NetworkCurlLargeBody(benchmark::State& state) {
  const std::string url = Server().Url("/large");
  tesk::http::NetworkCurl network(kInFlight);
  std::vector<char> buffer(kLargeBody);
  BufferSink sink(buffer);
  // The stream writes into the sink, which outlives every transfer.
  auto payload = std::make_shared<std::ostream>(&sink);
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int status = 0;
    std::uint64_t seen = 0;
    const auto outcome = network.Send(
        tesk::http::NetworkRequest(url), payload,
        [&](tesk::http::NetworkResponse response) {
          std::lock_guard<std::mutex> guard(mutex);
          status = response.GetStatus();
          done = true;
          finished.notify_all();
        },
        nullptr, [&seen](const std::uint8_t*, std::uint64_t, std::uint64_t length) { seen += length; });
    std::unique_lock<std::mutex> lock(mutex);
    // A refused Send has no completion to wait for, so the predicate lets it through at once;
    // status is then still 0 and the check below reports it.
    finished.wait(lock, [&] { return done || !outcome.IsSuccessful(); });
    if (status != 200 || seen != kLargeBody) {
      state.SkipWithError("the body did not arrive whole");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBody));
}

struct CopyTarget {
  std::vector<char>* buffer;
  std::size_t position;
};

// Returns 0 for a chunk that would pass the end of the buffer, which makes libcurl abort the
// transfer with a write error instead of overrunning it.
std::size_t CopyBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* target = static_cast<CopyTarget*>(user);
  const std::size_t length = size * count;
  if (target->position + length > target->buffer->size()) {
    return 0;
  }
  std::memcpy(target->buffer->data() + target->position, data, length);
  target->position += length;
  return length;
}

void BareCurlLargeBody(benchmark::State& state) {
  const std::string url = Server().Url("/large");
  std::vector<char> buffer(kLargeBody);
  CURL* easy = curl_easy_init();
  CopyTarget target{&buffer, 0};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CopyBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &target);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // libcurl reads this option as a long from its variable arguments; the long constant makes the
  // whole conditional a long in either case.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, state.range(0) != 0 ? kReceiveBufferBytes : CURL_MAX_WRITE_SIZE);
  for (auto _ : state) {
    // The callback keeps advancing the same target, so it is rewound before each transfer;
    // otherwise the second body would be refused at its first chunk.
    target.position = 0;
    if (curl_easy_perform(easy) != CURLE_OK || target.position != kLargeBody) {
      state.SkipWithError("the body did not arrive whole");
    }
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBody));
}

// The CPU column counts every thread of the process (ours, libcurl's and the
// loopback service's): on a shared machine it varies less than the real time.
BENCHMARK(NetworkCurlSmallGets)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BareCurlSmallGets)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NetworkCurlLargeBody)->UseRealTime()->Unit(benchmark::kMillisecond);
// 1: the receive buffer of our session; 0: libcurl's default.
BENCHMARK(BareCurlLargeBody)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
