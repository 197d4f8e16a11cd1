#include "korvel/infrastructure/redis/reply.hpp"

#include <fmt/format.h>

#include "korvel/infrastructure/redis/errors.hpp"

namespace korvel::infrastructure::redis {
namespace {

std::string_view kind_name(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::nil:
      return "nil";
    case ReplyKind::status:
      return "status";
    case ReplyKind::error:
      return "error";
    case ReplyKind::integer:
      return "integer";
    case ReplyKind::text:
      return "text";
    case ReplyKind::array:
      return "array";
  }
  return "unknown";
}

[[noreturn]] void unexpected(const Reply& reply, std::string_view wanted) {
  if (reply.is_error()) throw RedisReplyError(reply.text);
  throw RedisError(
      fmt::format("Redis replied with {} where {} was expected", kind_name(reply.kind), wanted));
}

}  // namespace

std::int64_t Reply::as_integer() const {
  if (kind != ReplyKind::integer) unexpected(*this, "an integer");
  return integer;
}

const std::string& Reply::as_text() const {
  if (kind != ReplyKind::text && kind != ReplyKind::status) unexpected(*this, "text");
  return text;
}

const std::vector<Reply>& Reply::as_array() const {
  if (kind != ReplyKind::array && kind != ReplyKind::nil) unexpected(*this, "an array");
  return elements;
}

void raise_if_error(const Reply& reply) {
  if (reply.is_error()) throw RedisReplyError(reply.text);
}

const std::vector<Reply>& exec_replies(const Reply& exec, std::size_t queued) {
  if (exec.is_nil()) throw RedisError("Redis aborted the transaction");
  raise_if_error(exec);
  if (exec.kind != ReplyKind::array || exec.elements.size() != queued) {
    throw RedisError(fmt::format(
        "Redis answered a transaction of {} commands with {} instead of their {} replies", queued,
        exec.kind == ReplyKind::array ? fmt::format("{} replies", exec.elements.size())
                                      : fmt::format("a reply of kind {}", kind_name(exec.kind)),
        queued));
  }
  return exec.elements;
}

}  // namespace korvel::infrastructure::redis
