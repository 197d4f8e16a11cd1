// The errors of the Redis client.
//
// One family on the host's base error: catch `RedisError` for "the exchange failed", or a
// subclass for one cause. Messages name the server as `redis://host:port/db` (or the socket path)
// and never carry a password, a command's arguments or a value sent.
//
//   try {
//     co_await client.command({"SET", "k", "v"});
//   } catch (const RedisTimeoutError&) {
//     // the connection was dropped; the next call reconnects
//   } catch (const RedisReplyError& e) {
//     log(e.what());  // the server's own error text, e.g. "WRONGTYPE Operation against ..."
//   }
#pragma once

#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::redis {

// Root of the Redis client's errors; raised itself for a reply of an unexpected shape.
class RedisError : public host::Exception {
 public:
  using Exception::Exception;
  std::string_view class_name() const noexcept override { return "RedisError"; }
  const std::type_info& named_class() const noexcept override { return typeid(RedisError); }
};

// The server could not be reached, refused the login, or the connection broke. Calls in flight on
// a broken connection fail with it; the next call connects anew.
KORVEL_DECLARE_ERROR(RedisConnectionError, RedisError);

// No connection, or no reply, within the client's time limit. The connection is dropped (its
// replies would be out of step); the next call connects anew.
KORVEL_DECLARE_ERROR(RedisTimeoutError, RedisError);

// The server answered with an error reply; the message is the server's text.
KORVEL_DECLARE_ERROR(RedisReplyError, RedisError);

}  // namespace korvel::infrastructure::redis
