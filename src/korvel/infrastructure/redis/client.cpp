#include "korvel/infrastructure/redis/client.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "korvel/async/completion.hpp"
#include "korvel/async/event_loop.hpp"
#include "korvel/async/to_thread.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/redis/errors.hpp"
#include "korvel/infrastructure/redis/internal/connection.hpp"

namespace korvel::infrastructure::redis {

using internal::Commands;
using internal::Connection;

// A connect under way: the calls that arrive meanwhile wait for its outcome.
struct Client::Attempt {
  std::vector<async::Completion<void>> waiters;

  // Wakes the waiters: with the error when the connect failed, without one when it succeeded or
  // was abandoned by its caller (they then try for themselves).
  void finish(const std::exception_ptr& error) {
    for (auto& waiter : waiters) {
      if (error) {
        waiter.fail(error);
      } else {
        waiter.complete();
      }
    }
    waiters.clear();
  }
};

namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

// What `command` (one with its name) turns the connection into, when it is a command after which
// replies no longer answer commands one for one; empty for every other command.
std::string_view mode_set_by(const std::vector<std::string>& command) {
  const std::string name = upper(command[0]);
  if (name == "SUBSCRIBE" || name == "PSUBSCRIBE" || name == "SSUBSCRIBE" ||
      name == "UNSUBSCRIBE" || name == "PUNSUBSCRIBE" || name == "SUNSUBSCRIBE") {
    return "a subscription, where messages come unasked";
  }
  if (name == "MONITOR") return "a monitor, where every command the server runs comes unasked";
  if (name == "SYNC" || name == "PSYNC") return "a replication stream";
  if (name == "HELLO" && command.size() > 1 && command[1] != "2") {
    return "another protocol version";
  }
  if (name == "CLIENT" && command.size() > 2 && upper(command[1]) == "REPLY" &&
      upper(command[2]) != "ON") {
    return "a connection whose replies are withheld";
  }
  return {};
}

// ValueError for a command without even its name (hiredis cannot queue one: it ends the process)
// or one that would put the connection out of step with its calls.
void refuse_unsendable(const Commands& commands) {
  for (const auto& command : commands) {
    if (command.empty()) {
      throw ValueError("the Redis client does not send an empty command: a command needs a name");
    }
    const std::string_view mode = mode_set_by(command);
    if (mode.empty()) continue;
    throw ValueError(fmt::format(
        "the Redis client does not send {}: it turns the connection into {}, and each call "
        "here waits for the replies of its own commands",
        upper(command[0]), mode));
  }
}

void check_limit(double ms, std::string_view name) {
  if (!(ms > 0))
    throw ValueError(fmt::format("Redis client {} must be positive, got {}", name, ms));
}

bool is_ip_literal(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// The host's first IPv4 address, else its first IPv6 one. Blocking: runs on a worker.
std::string resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0) {
    throw RedisConnectionError(
        fmt::format("cannot resolve Redis host '{}': {}", host, gai_strerror(status)));
  }
  const addrinfo* chosen = found;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      chosen = entry;
      break;
    }
  }
  char text[INET6_ADDRSTRLEN] = {};
  const void* address =
      chosen->ai_family == AF_INET
          ? static_cast<const void*>(
                &reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr)
          : static_cast<const void*>(
                &reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr);
  inet_ntop(chosen->ai_family, address, text, sizeof text);
  freeaddrinfo(found);
  return text;
}

async::Task<std::string> numeric_host(std::string host) {
  if (is_ip_literal(host)) co_return host;
  co_return co_await async::to_thread([host] { return resolve(host); });
}

// Connects, logs in and selects the database.
async::Task<void> handshake(std::shared_ptr<Connection> connection, RedisEndpoint endpoint) {
  if (endpoint.socket_path.empty()) {
    const std::string address = co_await numeric_host(endpoint.host);
    connection->connect_tcp(address, endpoint.port);
  } else {
    connection->connect_unix(endpoint.socket_path);
  }
  co_await connection->established();

  Commands setup;
  if (endpoint.password) {
    if (endpoint.username) {
      setup.push_back({"AUTH", *endpoint.username, *endpoint.password});
    } else {
      setup.push_back({"AUTH", *endpoint.password});
    }
  }
  if (endpoint.db != 0) setup.push_back({"SELECT", std::to_string(endpoint.db)});
  if (setup.empty()) co_return;
  const auto replies = co_await connection->send(setup, kNoLimit, "the login");
  for (const auto& reply : replies) {
    if (reply.is_error()) {
      throw RedisConnectionError(fmt::format("Redis at {} refused the connection setup: {}",
                                             endpoint.display(), reply.text));
    }
  }
}

}  // namespace

Client::Client(std::string url, ClientOptions options)
    : endpoint_(parse_redis_url(url)), options_(options) {
  check_limit(options_.connect_timeout_ms, "connect_timeout_ms");
  check_limit(options_.command_timeout_ms, "command_timeout_ms");
  if (options_.max_reply_elements == 0) {
    throw ValueError("Redis client max_reply_elements must be positive, got 0");
  }
}

Client::~Client() { close(); }

void Client::close() noexcept {
  ready_ = false;
  if (connection_) {
    connection_->drop("the client was closed");
    connection_.reset();
  }
}

async::Task<std::shared_ptr<Connection>> Client::connection() {
  for (;;) {
    if (ready_ && connection_ && connection_->alive()) co_return connection_;
    if (attempt_) {
      async::Completion<void> turn;
      attempt_->waiters.push_back(turn);
      co_await turn;
      continue;
    }
    ready_ = false;
    auto fresh = std::make_shared<Connection>(async::current_loop(), endpoint_.display(),
                                              options_.max_reply_elements);
    auto attempt = std::make_shared<Attempt>();
    connection_ = fresh;
    attempt_ = attempt;
    co_await open(fresh, attempt);
    co_return fresh;
  }
}

async::Task<void> Client::open(std::shared_ptr<Connection> fresh,
                               std::shared_ptr<Attempt> attempt) {
  // Ends the attempt however the connect ends, a cancellation of its caller included.
  struct Ending {
    Client& client;
    std::shared_ptr<Connection> fresh;
    std::shared_ptr<Attempt> attempt;
    std::exception_ptr error;
    bool succeeded = false;
    ~Ending() {
      if (client.attempt_ == attempt) client.attempt_.reset();
      if (succeeded) {
        client.ready_ = client.connection_ == fresh;
      } else {
        fresh->drop("the connect did not finish");
        if (client.connection_ == fresh) client.connection_.reset();
      }
      attempt->finish(error);
    }
  } ending{*this, fresh, attempt, nullptr};

  try {
    co_await async::wait_for(handshake(fresh, endpoint_), options_.connect_timeout_ms);
  } catch (const TimeoutError&) {
    ending.error = std::make_exception_ptr(
        RedisTimeoutError(fmt::format("no connection to Redis at {} within {} ms",
                                      endpoint_.display(), options_.connect_timeout_ms)));
  } catch (const std::exception&) {
    ending.error = std::current_exception();
  }
  if (ending.error) std::rethrow_exception(ending.error);
  ending.succeeded = true;
}

async::Task<std::vector<Reply>> Client::send(Commands commands) {
  refuse_unsendable(commands);
  const auto connection = co_await this->connection();
  co_return co_await connection->send(commands, options_.command_timeout_ms, "a command");
}

async::Task<Reply> Client::command(std::vector<std::string> args) {
  Commands commands;
  commands.push_back(std::move(args));
  auto replies = co_await send(std::move(commands));
  raise_if_error(replies.front());
  co_return std::move(replies.front());
}

async::Task<std::vector<Reply>> Client::pipeline(Commands commands) {
  co_return co_await send(std::move(commands));
}

async::Task<std::vector<Reply>> Client::transaction(Commands commands) {
  const std::size_t queued = commands.size();
  commands.insert(commands.begin(), {"MULTI"});
  commands.push_back({"EXEC"});
  auto replies = co_await send(std::move(commands));
  // A command refused while queueing aborts the whole transaction; its error says why.
  for (const auto& reply : replies) raise_if_error(reply);
  for (const auto& reply : exec_replies(replies.back(), queued)) raise_if_error(reply);
  co_return std::move(replies.back().elements);
}

}  // namespace korvel::infrastructure::redis
