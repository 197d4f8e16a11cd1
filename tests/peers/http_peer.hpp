// `HttpPeer`: a loopback HTTP/1.1 server for tests and benchmarks, on cpp-httplib.
//
// It listens on 127.0.0.1 on a free port and serves from its own threads, so a test's event loop
// talks to it over real sockets. Routes match the exact path for every method; each request is
// recorded before its route runs. Text bodies (text/plain, JSON) are compressed when the client
// accepts it, as real servers do; event streams and octet streams never are.
//
//   korvel::test::HttpPeer peer;
//   peer.respond("/ok", 200, "hello", {{"Content-Type", "text/plain"}});
//   peer.redirect("/old", 302, "/ok");
//   peer.stream("/events", {"data: a\n\n", "data: b\n\n"}, {.pace_ms = 5});
//   peer.stream("/stall", {"data: a\n\n"}, {.then = HttpPeer::Then::stall});
//   auto response = co_await client.request({.url = peer.url("/ok")});
//   EXPECT_EQ(peer.requests().back().path, "/ok");
//
// Declare the peer before the loop runs and let it outlive the loop: destroying it stops the
// server and releases every stalled route.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvel::test {

class HttpPeer {
 public:
  // A request as the peer saw it.
  struct Seen {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    // The client's port: two requests on one connection share it.
    int remote_port = 0;

    std::string header(const std::string& name) const {
      auto found = headers.find(name);  // httplib compares names without regard to case
      return found == headers.end() ? std::string() : found->second;
    }
  };

  // What a stream does after its last piece.
  enum class Then { end, stall, repeat };
  struct StreamOptions {
    int status = 200;
    std::string content_type = "text/event-stream";
    // Wait before each piece.
    int pace_ms = 0;
    // end: the body ends; stall: nothing more is sent until the peer stops; repeat: the pieces are
    // sent again and again until the client leaves.
    Then then = Then::end;
  };

  // Serves with `threads` threads: one per connection being served.
  explicit HttpPeer(std::size_t threads = 16) {
    server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_.set_keep_alive_max_count(1'000'000);
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_timeout(30);
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.widen_backlog();
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~HttpPeer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    server_.stop();
    listener_.join();
  }

  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Every request served so far, in arrival order.
  std::vector<Seen> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Serves `path` with `handler` for every method.
  void handle(const std::string& path, httplib::Server::Handler handler) {
    auto recorded = [this, handler = std::move(handler)](const httplib::Request& request,
                                                         httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(
            {request.method, request.path, request.headers, request.body, request.remote_port});
      }
      handler(request, response);
    };
    server_.Get(path, recorded);
    server_.Post(path, recorded);
    server_.Put(path, recorded);
    server_.Patch(path, recorded);
    server_.Delete(path, recorded);
    server_.Options(path, recorded);
  }

  // A canned response; sent uncompressed unless `headers` name a compressible Content-Type.
  void respond(const std::string& path, int status, std::string body,
               httplib::Headers headers = {}) {
    if (!headers.count("Content-Type")) headers.emplace("Content-Type", "application/octet-stream");
    handle(path, [status, body = std::move(body), headers = std::move(headers)](
                     const httplib::Request&, httplib::Response& response) {
      response.status = status;
      for (const auto& [name, value] : headers) response.set_header(name, value);
      response.body = body;
    });
  }

  // A redirect to `location` (sent as given: relative or absolute).
  void redirect(const std::string& path, int status, std::string location) {
    respond(path, status, "", {{"Location", std::move(location)}});
  }

  // A canned response whose head is sent only after `delay_ms` (or once the peer stops).
  void slow_head(const std::string& path, int delay_ms, std::string body) {
    handle(path, [this, delay_ms, body = std::move(body)](const httplib::Request&,
                                                          httplib::Response& response) {
      hold(delay_ms);
      response.body = body;
    });
  }

  // A chunked body of `pieces`, paced, then ending, stalling or repeating as `options` says.
  void stream(const std::string& path, std::vector<std::string> pieces, StreamOptions options) {
    handle(path, [this, pieces = std::move(pieces), options](const httplib::Request&,
                                                             httplib::Response& response) {
      response.status = options.status;
      response.set_chunked_content_provider(
          options.content_type, [this, pieces, options](std::size_t, httplib::DataSink& sink) {
            do {
              for (const std::string& piece : pieces) {
                if (options.pace_ms > 0 && !hold(options.pace_ms)) return false;
                if (!sink.write(piece.data(), piece.size())) {
                  ++clients_left_;
                  return false;
                }
              }
            } while (options.then == Then::repeat);
            if (options.then == Then::stall) {
              while (hold(1000)) {
              }
              return false;
            }
            sink.done();
            return true;
          });
    });
  }

  // How many streams stopped because their client had gone.
  int clients_left() const { return clients_left_; }

  // Waits `ms` on a server thread; false when the peer is stopping.
  bool hold(int ms) {
    std::unique_lock lock(mutex_);
    return !stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
  }

 private:
  // cpp-httplib listens with a backlog of 5: a burst of connections (a benchmark opening a
  // thousand streams) would see SYNs dropped and retried a second later.
  class Server : public httplib::Server {
   public:
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
  };

  Server server_;
  int port_ = 0;
  std::thread listener_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<Seen> seen_;
  std::atomic<int> clients_left_ = 0;
};

}  // namespace korvel::test
