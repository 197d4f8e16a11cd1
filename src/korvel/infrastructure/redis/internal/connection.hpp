// One hiredis asynchronous connection driven by the loop's readiness: hiredis says through its
// event hooks when it wants to read or write, the loop calls back when the socket is ready, and
// hiredis moves on. Commands queued during one turn of the loop are written together at its end,
// straight away (a large batch also on the way, as it is queued); only a socket that takes less
// than all is watched for writability. Each reply
// completes the batch of commands that asked for it. Made with make_shared.
//
// The hiredis context is freed only from outside its own callbacks (a drop, a time-out, the loop's
// shutdown) or by hiredis itself when the connection breaks; either way its cleanup hook removes
// the watches and marks the connection dead.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/async/completion.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/infrastructure/redis/internal/reply_reader.hpp"
#include "korvel/infrastructure/redis/reply.hpp"

struct redisAsyncContext;

namespace korvel::infrastructure::redis::internal {

using Commands = std::vector<std::vector<std::string>>;

class LiveConnections;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `label` names the server in messages; it never holds credentials. A reply declaring an
  // array of more than `max_reply_elements` breaks the connection (its calls fail with
  // RedisConnectionError saying so).
  Connection(async::EventLoop& loop, std::string label, std::size_t max_reply_elements);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts a non-blocking connect to a numeric address or a socket path; `established()`
  // completes when it is up. RedisConnectionError when hiredis cannot even start it.
  void connect_tcp(const std::string& numeric_host, int port);
  void connect_unix(const std::string& path);
  async::Completion<void> established() const { return established_; }

  // Queues `commands` in order. The completion gets their replies in the same order (error
  // replies included), or fails with RedisConnectionError when the connection breaks first, or
  // with RedisTimeoutError after `timeout_ms` (infinity: no limit), which also drops the
  // connection: later replies would be out of step. `waiting_for` names the wait in that message.
  async::Completion<std::vector<Reply>> send(const Commands& commands, double timeout_ms,
                                             std::string_view waiting_for);

  // Closes at once; calls in flight fail with RedisConnectionError naming `reason`.
  void drop(std::string reason) noexcept;

  // True until the connection breaks or is dropped.
  bool alive() const noexcept { return context_ != nullptr && !closing_; }
  const std::string& label() const noexcept { return label_; }

 private:
  struct Batch;

  void attach(redisAsyncContext* context);
  void want_read(bool on);
  void want_write(bool on);
  void flush();
  void write_now();
  void release(Batch* batch);
  void arm_reader();
  void batch_started();
  void batch_ended();
  // hiredis frees the context: the connection is marked dead and its watches removed.
  void on_cleanup();
  std::string lost_message() const;

  // Runs the body of a hiredis callback. What it raises (memory, a watch the loop refuses) must
  // not cross hiredis's frames: it is kept and the connection marked closing; false then.
  template <class Body>
  bool in_callback(Body body) noexcept;
  // After each call into hiredis: drops the connection when one of its callbacks failed meanwhile,
  // which fails what waits on it.
  void drop_if_a_callback_failed() noexcept;
  // hiredis's event hooks: `want` (want_read or want_write) with `on`.
  static void on_event_hook(void* self, void (Connection::*want)(bool), bool on) noexcept;
  static void on_connect(const redisAsyncContext* context, int status);
  static void on_reply(redisAsyncContext* context, void* reply, void* batch);

  async::EventLoop& loop_;
  std::string label_;
  redisAsyncContext* context_ = nullptr;
  LiveConnections* registry_ = nullptr;
  int fd_ = -1;
  bool reading_ = false;
  bool writing_ = false;
  bool reader_holds_time_ = false;
  bool closing_ = false;
  bool connected_ = false;
  bool flush_queued_ = false;  // a write at the end of this turn is scheduled
  bool flushing_ = false;
  std::size_t outstanding_ = 0;  // batches waiting for replies
  std::string drop_reason_;
  std::exception_ptr callback_failure_;
  ReplyLimits limits_;
  async::Completion<void> established_;
};

}  // namespace korvel::infrastructure::redis::internal
