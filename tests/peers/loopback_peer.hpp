// A scripted HTTP peer on 127.0.0.1 for protocol tests: it answers each request with the next
// scripted reply (whole, or streamed chunk by chunk with optional silences) after the vendor's
// own checks, and records every request it saw. Header-only; tests, benchmarks and examples only.
//
//   MessagesPeer peer("key-1");
//   peer.push({.status = 503, .body = R"({"type": "error"})"});
//   peer.push({.body = R"({"content": [{"type": "text", "text": "Hi"}]})"});
//   ... point the provider at peer.base_url() ...
//   peer.requests().size();   // 2
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvel/host/value.hpp"

namespace korvel::test_support::peers {

struct ScriptedReply {
  int status = 200;
  std::string content_type = "application/json";
  // The whole body, sent with a Content-Length.
  std::string body{};
  // When non-empty, the body is streamed (chunked), one piece at a time.
  std::vector<std::string> chunks{};
  // After this many chunks the peer goes silent until it is stopped.
  std::optional<std::size_t> stall_after{};
  // After the chunks the peer keeps sending SSE comment lines until the client goes away.
  bool trickle_until_closed = false;
  // Extra response header fields, such as Retry-After.
  std::vector<std::pair<std::string, std::string>> headers{};
};

// One part of a multipart/form-data upload, in the order sent; `content_type` is empty for a
// part that named none.
struct RecordedPart {
  std::string name{};
  std::string filename{};
  std::string content_type{};
  std::string content{};
};

struct RecordedRequest {
  std::string method{};
  std::string path{};    // percent-decoded, without the query
  std::string target{};  // as sent on the request line
  std::string query{};
  httplib::Headers headers{};
  // Empty for a multipart upload: its parts are in `parts` instead.
  std::string body{};
  std::vector<RecordedPart> parts{};

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  korvel::Value json() const { return korvel::Value::parse(body); }
};

class LoopbackPeer {
 public:
  LoopbackPeer() {
    // One request per connection: a kept-alive connection costs this server tens of milliseconds
    // per exchange.
    server_.set_keep_alive_max_count(1);
    // The body is read here so that a multipart upload keeps its parts in the order sent.
    server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& reader) {
      std::string body;
      std::vector<RecordedPart> parts;
      if (request.is_multipart_form_data()) {
        reader(
            [&](const httplib::MultipartFormData& part) {
              parts.push_back({.name = part.name,
                               .filename = part.filename,
                               .content_type = part.content_type});
              return true;
            },
            [&](const char* data, std::size_t length) {
              parts.back().content.append(data, length);
              return true;
            });
      } else {
        reader([&](const char* data, std::size_t length) {
          body.append(data, length);
          return true;
        });
      }
      answer(request, std::move(body), std::move(parts), response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  virtual ~LoopbackPeer() { stop(); }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void push(ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(std::move(reply));
  }

  // The reply given whenever the script is empty (a benchmark's endless exchange).
  void answer_always(ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    always_ = std::move(reply);
  }

  // Stops recording requests (a benchmark sends millions).
  void forget_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = false;
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  // True once a trickling stream found its client gone.
  bool saw_client_leave() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_left_;
  }

 protected:
  // The vendor's own verdict on a request: an error reply when it would refuse it.
  virtual std::optional<ScriptedReply> refuse(const RecordedRequest& request) const = 0;

  // The answer to a request that passed the checks when nothing is scripted; none gives the
  // standing reply or a 500. Runs outside the peer's lock (an engine may take its time).
  virtual std::optional<ScriptedReply> unscripted(const RecordedRequest&) const {
    return std::nullopt;
  }

  static ScriptedReply error_reply(int status, std::string body) {
    return {.status = status, .body = std::move(body)};
  }

 private:
  void answer(const httplib::Request& request, std::string body, std::vector<RecordedPart> parts,
              httplib::Response& response) {
    RecordedRequest recorded{.method = request.method,
                             .path = request.path,
                             .target = request.target,
                             .headers = request.headers,
                             .body = std::move(body),
                             .parts = std::move(parts)};
    std::string query;
    for (const auto& [name, value] : request.params) {
      query += (query.empty() ? "" : "&") + name + "=" + value;
    }
    recorded.query = query;
    std::optional<ScriptedReply> chosen;
    bool refused = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (recording_) requests_.push_back(recorded);
      if (auto refusal = refuse(recorded)) {
        chosen = std::move(*refusal);
        refused = true;
      } else if (!script_.empty()) {
        chosen = std::move(script_.front());
        script_.pop_front();
      } else if (always_) {
        chosen = *always_;
      }
    }
    if (!chosen && !refused) chosen = unscripted(recorded);
    ScriptedReply reply =
        chosen ? std::move(*chosen)
               : error_reply(500, R"({"error": "the peer has no scripted reply left"})");
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    if (reply.chunks.empty() && !reply.trickle_until_closed && !reply.stall_after) {
      send_whole(response, std::move(reply));
      return;
    }
    auto shared = std::make_shared<ScriptedReply>(std::move(reply));
    response.set_chunked_content_provider(
        shared->content_type, [this, shared](std::size_t, httplib::DataSink& sink) {
          for (std::size_t i = 0; i < shared->chunks.size(); ++i) {
            if (shared->stall_after && i == *shared->stall_after) {
              wait_for_stop(std::chrono::seconds(30));
              return false;
            }
            if (!sink.write(shared->chunks[i].data(), shared->chunks[i].size())) return false;
          }
          if (shared->stall_after && *shared->stall_after >= shared->chunks.size()) {
            wait_for_stop(std::chrono::seconds(30));
            return false;
          }
          while (shared->trickle_until_closed) {
            static const std::string comment = ": still here\n\n";
            if (!sink.write(comment.data(), comment.size())) {
              std::lock_guard<std::mutex> lock(mutex_);
              client_left_ = true;
              return false;
            }
            if (wait_for_stop(std::chrono::milliseconds(10))) return false;
          }
          sink.done();
          return true;
        });
  }

  // The body as is, with its Content-Length. A body set with set_content would be compressed
  // for any client that accepts it, brotli first and at its slowest setting: a megabyte of JSON
  // then costs the peer seconds, and the client waits for them.
  static void send_whole(httplib::Response& response, ScriptedReply reply) {
    if (reply.body.empty()) {
      // A provider of no bytes would send no Content-Length, and the client would wait for the
      // close.
      response.set_content("", reply.content_type);
      return;
    }
    auto body = std::make_shared<const std::string>(std::move(reply.body));
    response.set_content_provider(
        body->size(), reply.content_type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(body->data() + offset, std::min(length, body->size() - offset));
        });
  }

  // Waits until the peer stops or `limit` passes; true when stopping.
  template <class Duration>
  bool wait_for_stop(Duration limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, limit, [this] { return stopping_; });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool client_left_ = false;
  bool recording_ = true;
  std::optional<ScriptedReply> always_;
  std::deque<ScriptedReply> script_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace korvel::test_support::peers
