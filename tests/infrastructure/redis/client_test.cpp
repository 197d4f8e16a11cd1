#include "korvel/infrastructure/redis/client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/redis/errors.hpp"
#include "korvel/logging/capture.hpp"
#include "support/ends_in_child.hpp"
#include "support/redis_server.hpp"

namespace korvel::infrastructure::redis {
namespace {

using test_support::RedisServer;
using test_support::shared_redis_server;

using async::run;

async::Task<Reply> call(Client& client, std::vector<std::string> args) {
  co_return co_await client.command(std::move(args));
}

// The message of the error `task` raised, checked to be an `Error`; none when it raised nothing.
template <class Error, class T>
std::optional<std::string> raised(async::Task<T> task) {
  try {
    async::run(std::move(task));
  } catch (const Error& e) {
    return e.what();
  }
  return std::nullopt;
}

std::string key(std::string_view name) {
  return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ":" +
         std::string(name);
}

TEST(RedisClient, CommandsPipelinesAndTransactionsCarryAnyBytes) {
  Client client(shared_redis_server().url());
  const std::string value("line\r\nwith NUL \0 and *3\r\n$1\r\nX", 31);
  run(call(client, {"SET", key("v"), value}));
  // A second loop: the client connects again on it.
  EXPECT_EQ(run(call(client, {"GET", key("v")})).as_text(), value);
  EXPECT_TRUE(run(call(client, {"GET", key("missing")})).is_nil());

  auto replies = run(client.pipeline({{"INCR", key("n")}, {"INCR", key("v")}, {"INCR", key("n")}}));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].as_integer(), 1);
  EXPECT_TRUE(replies[1].is_error());  // an error reply is a value in a pipeline
  EXPECT_EQ(replies[2].as_integer(), 2);
  EXPECT_THROW(run(call(client, {"INCR", key("v")})), RedisReplyError);

  auto exec = run(client.transaction({{"SADD", key("s"), "a", "b"}, {"SCARD", key("s")}}));
  EXPECT_EQ(exec, (std::vector<Reply>{{.kind = ReplyKind::integer, .integer = 2},
                                      {.kind = ReplyKind::integer, .integer = 2}}));
  // A command refused while queueing aborts the whole transaction.
  EXPECT_THROW(run(client.transaction({{"SADD", key("s"), "c"}, {"NOSUCHCOMMAND"}})),
               RedisReplyError);
  EXPECT_EQ(run(call(client, {"SCARD", key("s")})).as_integer(), 2);
}

// A batch of megabytes goes out while it is still being queued; every reply, nested arrays and
// nils among them, comes back whole and in order.
TEST(RedisClient, LargeBatchesAndNestedRepliesArriveWhole) {
  Client client(shared_redis_server().url());
  std::vector<std::vector<std::string>> commands;
  for (int i = 0; i < 500; ++i) {
    commands.push_back(
        {"SET", key(std::to_string(i)), std::string(8 * 1024, static_cast<char>(i))});
    commands.push_back({"STRLEN", key(std::to_string(i))});
  }
  const auto replies = run(client.transaction(commands));
  ASSERT_EQ(replies.size(), commands.size());
  for (std::size_t i = 0; i < replies.size(); i += 2) {
    EXPECT_EQ(replies[i].as_text(), "OK");
    EXPECT_EQ(replies[i + 1].as_integer(), 8 * 1024);
  }
  const auto nested = run(client.transaction({{"RPUSH", key("l"), "a", std::string("\0b", 2)},
                                              {"LRANGE", key("l"), "0", "-1"},
                                              {"GET", key("missing")},
                                              {"HGETALL", key("missing")}}));
  const std::vector<Reply> expected = {
      {.kind = ReplyKind::integer, .integer = 2},
      {.kind = ReplyKind::array,
       .elements = {{.kind = ReplyKind::text, .text = "a"},
                    {.kind = ReplyKind::text, .text = std::string("\0b", 2)}}},
      {.kind = ReplyKind::nil},
      {.kind = ReplyKind::array}};
  EXPECT_EQ(nested, expected);
}

TEST(RedisClient, ReadsUrls) {
  struct Case {
    const char* url;
    RedisEndpoint expected;
  };
  const Case cases[] = {
      {"redis://cache", {.host = "cache"}},
      {"REDIS://cache:6380/2", {.host = "cache", .port = 6380, .db = 2}},
      {"redis://:p%40ss%3Aw@h/", {.host = "h", .password = "p@ss:w"}},
      {"redis://alice:pw@h:1", {.host = "h", .port = 1, .username = "alice", .password = "pw"}},
      {"redis://[::1]:7000/0", {.host = "::1", .port = 7000}},
      {"unix:///run/redis.sock", {.socket_path = "/run/redis.sock"}},
      {"unix://:S3CR3T@/run/redis.sock", {.socket_path = "/run/redis.sock", .password = "S3CR3T"}},
      {"unix://bob:p%2Fw@/run/r.sock",
       {.socket_path = "/run/r.sock", .username = "bob", .password = "p/w"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto got = parse_redis_url(c.url);
    EXPECT_EQ(got.host, c.expected.host);
    EXPECT_EQ(got.port, c.expected.port);
    EXPECT_EQ(got.socket_path, c.expected.socket_path);
    EXPECT_EQ(got.username, c.expected.username);
    EXPECT_EQ(got.password, c.expected.password);
    EXPECT_EQ(got.db, c.expected.db);
  }
  const std::pair<const char*, const char*> displayed[] = {
      {"redis://u:pw@[::1]:7000/3", "redis://[::1]:7000/3"},
      {"unix://:pw@/run/redis.sock", "unix:///run/redis.sock"},
      // Credentials after one '/' too many read as part of the socket path, and are not shown.
      {"unix:///:S3CR3T@/run/redis.sock", "unix:///run/redis.sock"},
      {"unix:///run/u@1000/redis.sock", "unix:///run/u@1000/redis.sock"},
  };
  for (const auto& [url, display] : displayed) {
    SCOPED_TRACE(url);
    EXPECT_EQ(parse_redis_url(url).display(), display);
  }

  const char* refused[] = {"rediss://:hunter2@h",  "http://h",         "redis://:hunter2@",
                           "redis://:hunter2@h:0", "redis://h:99999",  "redis://:hunter2@h/x",
                           "redis://h/-1",         "redis://h/0?db=1", "unix://",
                           "unix://:hunter2@",     "redis://[::1",     "hunter2:x@h:6379"};
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    try {
      parse_redis_url(url);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(Client("redis://h", {.command_timeout_ms = 0}), ValueError);
}

TEST(RedisClient, PasswordNeverShows) {
  auto& server = shared_redis_server();
  Client admin(server.url());
  run(call(admin, {"ACL", "SETUSER", "korvel-user", "on", ">hunter2-secret", "~*", "+@all"}));

  Client good("redis://korvel-user:hunter2-secret@127.0.0.1:" + std::to_string(server.port()) +
              "/1");
  run(call(good, {"SET", key("k"), "in db 1"}));
  EXPECT_TRUE(run(call(admin, {"GET", key("k")})).is_nil());  // SELECT took effect
  EXPECT_EQ(good.display_url().find("hunter2"), std::string::npos);

  logging::LogCapture logs;
  Client wrong("redis://korvel-user:hunter2-wrong@127.0.0.1:" + std::to_string(server.port()));
  const auto refused = raised<RedisConnectionError>(call(wrong, {"PING"}));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("refused the connection setup"), std::string::npos) << *refused;
  Client nobody("redis://:hunter2-wrong@127.0.0.1:" + std::to_string(RedisServer::free_port()));
  const auto unreachable = raised<RedisConnectionError>(call(nobody, {"PING"}));
  ASSERT_TRUE(unreachable);
  for (const auto& text : {*refused, *unreachable}) {
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  }
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.message.find("hunter2"), std::string::npos) << record.message;
  }
}

// Holds every client of `server` for `ms`, from a connection of its own.
async::Task<void> pause_all(std::string url, int ms) {
  Client pauser(std::move(url));
  co_await pauser.command({"CLIENT", "PAUSE", std::to_string(ms), "ALL"});
}

// The short limits apply while the server holds every client; the pause outlasts both time-outs
// by far, and a patient client waits it out instead of guessing its end.
async::Task<void> time_outs(std::string url) {
  Client client(url, {.command_timeout_ms = 150});
  const auto first_id = (co_await client.command({"CLIENT", "ID"})).as_integer();
  co_await pause_all(url, 2'000);

  // Both calls wait on the stalled connection: the first to time out drops it for both.
  auto late = async::spawn(client.command({"PING"}));
  bool timed_out = false;
  try {
    co_await client.command({"PING"});
  } catch (const RedisTimeoutError& e) {
    timed_out = true;
    EXPECT_NE(std::string(e.what()).find("within 150 ms"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(timed_out);
  EXPECT_THROW(co_await late, RedisError);

  // Connecting anew stalls too (SELECT waits): the connect limit applies.
  Client other(url + "/3", {.connect_timeout_ms = 150});
  EXPECT_THROW(co_await other.command({"PING"}), RedisTimeoutError);

  Client patient(url);
  EXPECT_EQ((co_await patient.command({"PING"})).as_text(), "PONG");
  const auto next_id = (co_await client.command({"CLIENT", "ID"})).as_integer();
  EXPECT_NE(next_id, first_id);  // a new connection
}

TEST(RedisClient, TimeOutsDropTheConnectionAndTheNextCallReconnects) {
  run(time_outs(shared_redis_server().url()));
}

async::Task<void> cancel_mid_pipeline(Client& client) {
  const auto first_id = (co_await client.command({"CLIENT", "ID"})).as_integer();
  std::vector<std::vector<std::string>> writes;
  for (int i = 0; i < 20'000; ++i) writes.push_back({"RPUSH", key("list"), std::to_string(i)});
  auto writing = async::spawn(client.pipeline(writes));
  co_await async::yield_now();
  writing.cancel();
  EXPECT_THROW(co_await writing, async::CancelledError);
  // The replies of the cancelled call are read and dropped: the next reply is this call's own.
  EXPECT_EQ((co_await client.command({"LLEN", key("list")})).as_integer(), 20'000);
  EXPECT_EQ((co_await client.command({"CLIENT", "ID"})).as_integer(), first_id);
}

TEST(RedisClient, ACancelledCallLeavesTheConnectionInStep) {
  Client client(shared_redis_server().url());
  run(cancel_mid_pipeline(client));
}

TEST(RedisClient, ReconnectsAfterTheServerRestarts) {
  RedisServer server;
  Client client(server.url());
  run(call(client, {"SET", key("k"), "kept"}));
  server.kill();
  EXPECT_TRUE(raised<RedisConnectionError>(call(client, {"GET", key("k")})));
  server.start();
  EXPECT_EQ(run(call(client, {"GET", key("k")})).as_text(), "kept");
  client.close();
  EXPECT_EQ(run(call(client, {"GET", key("k")})).as_text(), "kept");
}

async::Task<void> idle_then_sleep(Client& client) {
  co_await client.command({"PING"});
  co_await async::sleep(3'600'000);  // an hour of virtual time
  EXPECT_EQ((co_await client.command({"PING"})).as_text(), "PONG");
}

TEST(RedisClient, AnIdleConnectionLetsVirtualTimeRun) {
  Client client(shared_redis_server().url());
  async::run(idle_then_sleep(client), {.virtual_time = true});
}

// Commands after which replies no longer answer commands one for one are refused before anything
// is sent, in a command, a pipeline or a transaction; the connection stays in step and in use.
async::Task<void> refuse_mode_changes(Client& client) {
  const auto first_id = (co_await client.command({"CLIENT", "ID"})).as_integer();
  using Command = std::vector<std::string>;
  for (const Command& refused :
       {Command{"SUBSCRIBE", "news"}, Command{"psubscribe", "news.*"}, Command{"SSUBSCRIBE", "n"},
        Command{"UNSUBSCRIBE"}, Command{"PUNSUBSCRIBE"}, Command{"SUNSUBSCRIBE"},
        Command{"MONITOR"}, Command{"SYNC"}, Command{"PSYNC", "?", "-1"}, Command{"HELLO", "3"},
        Command{"CLIENT", "REPLY", "OFF"}, Command{"client", "reply", "skip"}}) {
    SCOPED_TRACE(refused[0]);
    EXPECT_THROW(co_await client.command(refused), ValueError);
    EXPECT_THROW(co_await client.pipeline({{"SET", key("k"), "v"}, refused}), ValueError);
    EXPECT_THROW(co_await client.transaction({{"SET", key("k"), "v"}, refused}), ValueError);
  }
  EXPECT_EQ((co_await client.command({"EXISTS", key("k")})).as_integer(), 0);  // nothing sent
  EXPECT_EQ((co_await client.command({"CLIENT", "REPLY", "ON"})).as_text(), "OK");
  EXPECT_EQ((co_await client.command({"CLIENT", "ID"})).as_integer(), first_id);
}

TEST(RedisClient, CommandsThatPutTheConnectionOutOfStepAreRefusedUnsent) {
  Client client(shared_redis_server().url());
  run(refuse_mode_changes(client));
}

// An empty command (an argument list built from empty input) is refused before anything is sent,
// alone or among others; the connection goes on in step. Run in a child: hiredis ends the process
// on an empty command it is handed.
async::Task<std::string> refuse_empty_commands(Client& client) {
  const auto first_id = (co_await client.command({"CLIENT", "ID"})).as_integer();
  const std::vector<std::pair<std::string, std::function<async::Task<void>()>>> roads = {
      {"command", [&]() -> async::Task<void> { co_await client.command({}); }},
      {"pipeline",
       [&]() -> async::Task<void> {
         co_await client.pipeline({{"SET", key("k"), "v"}, {}});
       }},
      {"transaction",
       [&]() -> async::Task<void> {
         co_await client.transaction({{}, {"SET", key("k"), "v"}});
       }},
  };
  for (const auto& [road, call] : roads) {
    try {
      co_await call();
      co_return road + " sent an empty command";
    } catch (const ValueError&) {
    }
  }
  if ((co_await client.command({"EXISTS", key("k")})).as_integer() != 0) co_return "SET was sent";
  if ((co_await client.command({"CLIENT", "ID"})).as_integer() != first_id) co_return "reconnected";
  co_return "";
}

TEST(RedisClient, EmptyCommandsAreRefusedUnsent) {
  const std::string url = shared_redis_server().url();
  test_support::expect_ends_in_child([&url] {
    Client client(url);
    return run(refuse_empty_commands(client));
  });
}

}  // namespace
}  // namespace korvel::infrastructure::redis
