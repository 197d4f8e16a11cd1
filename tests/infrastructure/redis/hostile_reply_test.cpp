// The Redis client against a peer whose replies a real server never sends.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/redis/client.hpp"
#include "korvel/infrastructure/redis/errors.hpp"
#include "peers/resp_peer.hpp"

namespace korvel::infrastructure::redis {
namespace {

using test_support::peers::RespPeer;

// The message of the RedisError the call raised; none when it raised nothing.
std::optional<std::string> failure(Client& client, std::vector<std::string> command) {
  try {
    async::run(client.command(std::move(command)));
  } catch (const RedisError& e) {
    return e.what();
  }
  return std::nullopt;
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(RedisHostileReply, AnArrayDeclaredTooLargeFailsTheCallAndTheConnectionIsMadeAnew) {
  RespPeer peer([](const RespPeer::Command& command) -> RespPeer::Answer {
    if (command[0] == "HGETALL") return {"*" + command[1] + "\r\n"};
    return {"+PONG\r\n"};
  });
  struct Case {
    const char* declared;
    std::size_t limit;
  };
  for (const Case& c : {Case{"1001", 1000}, Case{"100000000", ClientOptions{}.max_reply_elements},
                        Case{"-5", ClientOptions{}.max_reply_elements}}) {
    SCOPED_TRACE(c.declared);
    Client client(peer.url(), {.max_reply_elements = c.limit});
    const auto message = failure(client, {"HGETALL", c.declared});
    ASSERT_TRUE(message);
    if (c.declared[0] != '-') {
      EXPECT_NE(message->find(std::string(c.declared) + " elements"), std::string::npos)
          << *message;
      EXPECT_NE(message->find("max_reply_elements"), std::string::npos) << *message;
    }
    EXPECT_EQ(async::run(client.command({"PING"})).as_text(), "PONG");
  }
  EXPECT_THROW(Client(peer.url(), {.max_reply_elements = 0}), ValueError);
}

// A peer (or a proxy in front of a server) that answers one command twice: the call gets the first
// reply; the second, which no command waits for, drops that connection, and the process goes on.
// The next call is answered on a new connection.
TEST(RedisHostileReply, AReplyNoCommandWaitsForDropsTheConnectionAndTheProcessGoesOn) {
  RespPeer peer([](const RespPeer::Command& command) -> RespPeer::Answer {
    if (command[0] == "SET") return {"+OK\r\n+OK\r\n"};
    return {"+PONG\r\n"};
  });
  Client client(peer.url());
  EXPECT_EQ(async::run(client.command({"SET", "k", "v"})).as_text(), "OK");
  EXPECT_EQ(async::run(client.command({"PING"})).as_text(), "PONG");
  EXPECT_EQ(peer.accepted(), 2);
}

TEST(RedisHostileReply, ADeclaredSizeTakesNoMemoryUntilItsElementsArrive) {
  // Ten million declared elements would take some 700 MB if made room for up front.
  RespPeer peer([](const RespPeer::Command&) -> RespPeer::Answer {
    return {"*10000000\r\n:1\r\n:2\r\n", /*then_close=*/true};
  });
  Client client(peer.url());
  const long before = peak_rss_kb();
  const auto message = failure(client, {"HGETALL", "h"});
  ASSERT_TRUE(message);
  EXPECT_LT(peak_rss_kb() - before, 100 * 1024) << "kB of peak memory taken by the reply";
}

}  // namespace
}  // namespace korvel::infrastructure::redis
