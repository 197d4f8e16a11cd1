// Costs of the HTTP client against loopback peers, and of reading event streams.
//
// BM_HttpRoundTripLoopback is a small GET through HttpClient on a reused connection;
// BM_CurlEasyRoundTripLoopback is the same request on a bare blocking curl easy handle, the floor
// the client is held to (within 1.3x). BM_ConcurrentStreams opens 1,000 event streams of 100
// events each on one loop from a peer in a child process (so that only the client's memory is
// measured) and reports events per second and the resident memory each open stream costs.
// BM_SseParse reads a 10 MB chat-completions stream in data-line mode.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/infrastructure/http/client.hpp"
#include "korvel/infrastructure/http/sse.hpp"
#include "peers/http_peer.hpp"
#include "process_memory.hpp"

namespace {

namespace ka = korvel::async;
namespace kh = korvel::infrastructure::http;
using korvel::bench::reset_peak_resident;
using korvel::bench::status_bytes;

ka::Task<void> client_round_trips(benchmark::State& state, std::string url) {
  kh::HttpClient client;
  std::size_t bytes = 0;
  for (auto _ : state) bytes += (co_await client.request({.url = url})).body.size();
  benchmark::DoNotOptimize(bytes);
}

void BM_HttpRoundTripLoopback(benchmark::State& state) {
  korvel::test::HttpPeer peer(2);
  peer.respond("/small", 200, "ok");
  ka::run(client_round_trips(state, peer.url("/small")));
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

void BM_CurlEasyRoundTripLoopback(benchmark::State& state) {
  korvel::test::HttpPeer peer(2);
  peer.respond("/small", 200, "ok");
  const std::string url = peer.url("/small");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  std::size_t bytes = 0;
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("curl_easy_perform failed");
    bytes += body.size();
  }
  benchmark::DoNotOptimize(bytes);
  curl_easy_cleanup(easy);
}

// --- Concurrent streams -----------------------------------------------------------------------

constexpr int kEventsPerStream = 100;

std::string chat_event(int index) {
  return "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,"
         "\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"token " +
         std::to_string(index) + "\"},\"finish_reason\":null}]}\n\n";
}

// A child process serving /events: every stream sends its head, waits until `streams` streams
// are open (10 s at most), then sends its events as fast as it can. Returns the child's pid and
// port.
std::pair<pid_t, int> start_stream_peer(int streams) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, 0};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    korvel::test::HttpPeer peer(static_cast<std::size_t>(streams) + 16);
    std::mutex mutex;
    std::condition_variable all_open;
    int open = 0;
    std::vector<std::string> events;
    for (int i = 0; i < kEventsPerStream; ++i) events.push_back(chat_event(i));
    peer.handle("/events", [&](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(
          "text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
            {
              std::unique_lock lock(mutex);
              const int round = open++ / streams;
              all_open.notify_all();
              all_open.wait_for(lock, std::chrono::seconds(10),
                                [&] { return open >= (round + 1) * streams; });
            }
            for (const std::string& event : events) {
              if (!sink.write(event.data(), event.size())) return false;
            }
            sink.done();
            return true;
          });
    });
    const int port = peer.port();
    if (write(pipe_fds[1], &port, sizeof port) != sizeof port) _exit(1);
    close(pipe_fds[1]);
    pause();  // until the parent ends it
    _exit(0);
  }
  close(pipe_fds[1]);
  int port = 0;
  if (read(pipe_fds[0], &port, sizeof port) != sizeof port) port = 0;
  close(pipe_fds[0]);
  return {child, port};
}

struct StreamRun {
  int streams = 0;
  long events = 0;
};

ka::Task<void> read_one_stream(std::string url, StreamRun* run) {
  kh::HttpStream stream = co_await kh::HttpClient().stream({.url = url});
  auto lines = kh::read_sse_data_lines(std::move(stream.body));
  while (auto line = co_await lines.next()) ++run->events;
}

ka::Task<void> read_all_streams(std::string url, StreamRun* run) {
  std::vector<ka::TaskHandle<void>> handles;
  handles.reserve(static_cast<std::size_t>(run->streams));
  for (int i = 0; i < run->streams; ++i) handles.push_back(ka::spawn(read_one_stream(url, run)));
  for (auto& handle : handles) co_await handle;
}

void BM_ConcurrentStreams(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  const auto [child, port] = start_stream_peer(streams);
  if (child <= 0 || port == 0) {
    state.SkipWithError("the stream peer did not start");
    return;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/events";
  long events = 0;
  long most_per_stream = 0;
  for (auto _ : state) {
    reset_peak_resident();
    const long before = status_bytes("VmRSS");
    StreamRun run{.streams = streams};
    ka::run(read_all_streams(url, &run));
    events += run.events;
    most_per_stream = std::max(most_per_stream, (status_bytes("VmHWM") - before) / streams);
    if (run.events != static_cast<long>(streams) * kEventsPerStream) {
      state.SkipWithError("events were lost");
    }
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  state.counters["events_per_second"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["rss_per_stream_bytes"] = static_cast<double>(most_per_stream);
}

// --- Parsing ----------------------------------------------------------------------------------

ka::Generator<std::string> chunks_of(const std::string& stream, std::size_t size) {
  for (std::size_t at = 0; at < stream.size(); at += size) co_yield stream.substr(at, size);
}

ka::Task<std::size_t> count_data_lines(const std::string& stream) {
  std::size_t lines = 0;
  auto reader = kh::read_sse_data_lines(chunks_of(stream, 16 * 1024));
  while (auto line = co_await reader.next()) lines += !line->empty();
  co_return lines;
}

void BM_SseParse(benchmark::State& state) {
  std::string stream;
  for (int i = 0; stream.size() < 10 * 1024 * 1024; ++i) stream += chat_event(i);
  stream += "data: [DONE]\n\n";
  for (auto _ : state) benchmark::DoNotOptimize(ka::run(count_data_lines(stream)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

BENCHMARK(BM_HttpRoundTripLoopback)->UseRealTime();
BENCHMARK(BM_CurlEasyRoundTripLoopback)->UseRealTime();
BENCHMARK(BM_ConcurrentStreams)
    ->Arg(100)
    ->Arg(1'000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_SseParse)->Unit(benchmark::kMillisecond);

}  // namespace
