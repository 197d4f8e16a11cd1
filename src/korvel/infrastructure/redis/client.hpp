// An asynchronous Redis client on the event loop: one connection, commands pipelined on it.
//
// The connection is made on first use (the host name resolved on a worker, since that lookup
// blocks), logs in with AUTH and picks the database with SELECT when the URL says so, and is
// shared by every call: commands sent in the same turn of the loop travel together. Arguments are
// length-counted, never formatted into command text. A connect or reply that takes longer than
// its time limit fails the call and drops the connection (its replies would be out of step);
// after a drop, a broken connection or `close()`, the next call connects anew. A cancelled
// caller's reply is still read, and dropped. Loop-thread only; the client may outlive a loop and
// serve the next one, connecting again.
//
//   Client redis("redis://:s3cret@127.0.0.1:6379/0", {.command_timeout_ms = 2000});
//   co_await redis.command({"SET", "greeting", "hello"});
//   Reply value = co_await redis.command({"GET", "greeting"});        // value.text == "hello"
//   auto replies = co_await redis.pipeline({{"INCR", "n"}, {"INCR", "n"}});
//   co_await redis.transaction({{"HSET", "h", "f", "v"}, {"SADD", "s", "h"}});  // MULTI ... EXEC
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/infrastructure/redis/reply.hpp"
#include "korvel/infrastructure/redis/url.hpp"

namespace korvel::infrastructure::redis {

namespace internal {
class Connection;
}  // namespace internal

struct ClientOptions {
  // Resolving, connecting and logging in, in milliseconds.
  double connect_timeout_ms = 10'000.0;
  // From sending a call to its last reply, in milliseconds; infinity: no limit.
  double command_timeout_ms = 30'000.0;
  // The most elements one reply (or an array inside it) may declare; a larger one fails the call
  // and drops the connection. Memory is taken as elements arrive, not as they are declared.
  std::size_t max_reply_elements = std::size_t{1} << 24;
};

class Client {
 public:
  // Reads `url` (see parse_redis_url) and checks the options; connects nothing yet. ValueError
  // for a malformed URL, a time limit that is not positive or a `max_reply_elements` of 0.
  explicit Client(std::string url, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One command's reply. RedisReplyError for an error reply, RedisConnectionError /
  // RedisTimeoutError when the server cannot be reached or does not answer in time. A reply no
  // command waits for (a server or proxy answering one command twice) drops the connection, and
  // the next call connects again. ValueError, with nothing sent, for an empty command and for a
  // command after which replies no longer answer commands one for one: (P|S)SUBSCRIBE and their
  // UNSUBSCRIBE, MONITOR, SYNC, PSYNC, HELLO of a protocol other than 2, CLIENT REPLY OFF or SKIP;
  // the same in pipelines and transactions.
  async::Task<Reply> command(std::vector<std::string> args);

  // The replies of `commands`, sent together, in order; error replies are returned, not raised.
  async::Task<std::vector<Reply>> pipeline(std::vector<std::vector<std::string>> commands);

  // `commands` between MULTI and EXEC, applied by the server as one step; EXEC's replies, in
  // order. RedisReplyError when the server refuses the transaction or any of its commands.
  async::Task<std::vector<Reply>> transaction(std::vector<std::vector<std::string>> commands);

  // Drops the connection now; calls in flight fail with RedisConnectionError. The next call
  // connects again.
  void close() noexcept;

  // The server without credentials, for messages: "redis://host:port/db" or "unix://path".
  std::string display_url() const { return endpoint_.display(); }

 private:
  struct Attempt;

  async::Task<std::shared_ptr<internal::Connection>> connection();
  async::Task<void> open(std::shared_ptr<internal::Connection> connection,
                         std::shared_ptr<Attempt> attempt);
  async::Task<std::vector<Reply>> send(std::vector<std::vector<std::string>> commands);

  RedisEndpoint endpoint_;
  ClientOptions options_;
  std::shared_ptr<internal::Connection> connection_;
  bool ready_ = false;                // connection_ has logged in and picked its database
  std::shared_ptr<Attempt> attempt_;  // the connect under way, which other calls wait for
};

}  // namespace korvel::infrastructure::redis
