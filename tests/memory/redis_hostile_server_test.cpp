// The Redis backend against a peer answering what a real server never would: every waiter gets
// an error, none waits forever and nothing reads past a reply.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/infrastructure/redis/errors.hpp"
#include "korvel/memory/backend/redis/redis.hpp"
#include "peers/resp_peer.hpp"

namespace korvel::memory::backend {
namespace {

using infrastructure::redis::RedisError;
using test_support::peers::RespPeer;

MemoryRecord rec(std::string id) {
  const auto t0 = host::Timestamp::naive(2024, 5, 1, 12);
  return {.id = std::move(id), .content = "content", .created_at = t0, .updated_at = t0};
}

// Puts two records in one turn, so they share a transaction; the errors they raised.
async::Task<std::vector<std::string>> two_puts(RedisBackend* store) {
  auto first = async::spawn(store->put(rec("a")));
  auto second = async::spawn(store->put(rec("b")));
  std::vector<std::string> errors;
  for (auto* put : {&first, &second}) {
    try {
      co_await *put;
    } catch (const RedisError& e) {
      errors.emplace_back(e.what());
    }
  }
  co_return errors;
}

TEST(RedisHostileServer, AMalformedExecReplyFailsEveryPutOfTheTransaction) {
  // Each put queues four commands; two puts share one EXEC.
  for (const std::string exec : {"*0\r\n", "+OK\r\n", ":5\r\n", "*1\r\n:1\r\n"}) {
    SCOPED_TRACE(exec);
    RespPeer peer([&exec](const RespPeer::Command& command) -> RespPeer::Answer {
      if (command[0] == "MULTI") return {"+OK\r\n"};
      if (command[0] == "EXEC") return {exec};
      return {"+QUEUED\r\n"};
    });
    RedisBackend store(peer.url(), {.command_timeout_ms = 5'000});
    const auto errors = async::run(async::wait_for(two_puts(&store), 5'000));
    ASSERT_EQ(errors.size(), 2u);
    for (const auto& message : errors) {
      EXPECT_NE(message.find("instead of their 8 replies"), std::string::npos) << message;
    }
    // A transaction of its own (put_many) is checked the same way.
    EXPECT_THROW(async::run(async::wait_for(store.put_many({rec("c")}), 5'000)), RedisError);
  }
}

async::Task<void> list_all(RedisBackend* store) { co_await store->entries_all_tenants(); }
async::Task<void> count_all(RedisBackend* store) { co_await store->count_all_tenants(); }
async::Task<void> sweep_all(RedisBackend* store) { co_await store->delete_expired_all_tenants(); }
async::Task<void> clear_all(RedisBackend* store) { co_await store->clear_all_tenants(); }

TEST(RedisHostileServer, AScanCursorThatNeverEndsIsAnError) {
  RespPeer peer([](const RespPeer::Command& command) -> RespPeer::Answer {
    if (command[0] == "SCAN") {
      // Cursors 7 and 9 in turn, never "0".
      return {command[1] == "7" ? "*2\r\n$1\r\n9\r\n*0\r\n" : "*2\r\n$1\r\n7\r\n*0\r\n"};
    }
    return {"*0\r\n"};
  });
  RedisBackend store(peer.url(), {.command_timeout_ms = 5'000});
  const std::vector<std::pair<const char*, async::Task<void> (*)(RedisBackend*)>> operations = {
      {"entries", list_all},
      {"count", count_all},
      {"delete_expired", sweep_all},
      {"clear", clear_all}};
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    try {
      async::run(async::wait_for(operation(&store), 5'000));
      ADD_FAILURE() << "the scan ended";
    } catch (const RedisError& e) {
      EXPECT_NE(std::string(e.what()).find("a second time"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace korvel::memory::backend
