// One reply of a Redis server, as a plain value.
//
//   Reply r = co_await client.command({"HGETALL", key});
//   for (std::size_t i = 0; i + 1 < r.elements.size(); i += 2)
//     use(r.elements[i].text, r.elements[i + 1].text);
//   std::int64_t n = (co_await client.command({"SCARD", set})).as_integer();
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::infrastructure::redis {

enum class ReplyKind : unsigned char { nil, status, error, integer, text, array };

struct Reply {
  ReplyKind kind = ReplyKind::nil;
  std::int64_t integer = 0;       // integer
  std::string text{};             // status, error and text (a bulk string, binary-safe)
  std::vector<Reply> elements{};  // array

  bool is_nil() const noexcept { return kind == ReplyKind::nil; }
  bool is_error() const noexcept { return kind == ReplyKind::error; }
  // The integer of an integer reply; RedisError for any other kind.
  std::int64_t as_integer() const;
  // The text of a bulk string or status reply; RedisError for any other kind.
  const std::string& as_text() const;
  // The elements of an array reply (none for nil); RedisError for any other kind.
  const std::vector<Reply>& as_array() const;

  friend bool operator==(const Reply&, const Reply&) = default;
};

// Raises RedisReplyError with the server's text when `reply` is an error reply.
void raise_if_error(const Reply& reply);

// The replies of an EXEC that ran `queued` commands, one each. RedisError when the transaction
// was aborted (a nil reply) or EXEC answered anything else than that many replies.
const std::vector<Reply>& exec_replies(const Reply& exec, std::size_t queued);

}  // namespace korvel::infrastructure::redis
