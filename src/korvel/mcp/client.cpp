#include "korvel/mcp/client.hpp"

#include <fmt/format.h>

#include "korvel/async/cancellation_reason.hpp"
#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/host/text.hpp"

namespace korvel::mcp {

namespace {

// Ids are chosen by each side on its own, so a message with "method" is the server's request or
// notification even when its id equals ours. A reply's id matches by value: 2.0 answers request
// 2; a text "2" or `true` never does.
bool is_reply_to(const Value& message, std::int64_t id) {
  if (!message.is_object() || find_key(message, "method")) return false;
  const Value* found = find_key(message, "id");
  return found && value_equal(*found, Value(id));
}

MCPError error_from_reply(const Value& error) {
  if (!truthy(error)) return MCPError(std::nullopt, "");
  if (!error.is_object()) {
    return MCPError(std::nullopt, "MCP server sent an error reply that is not an object", error);
  }
  std::optional<std::int64_t> code;
  if (const Value* found = find_key(error, "code"); found && found->is_number_integer()) {
    code = found->get<std::int64_t>();
  }
  std::string message;
  if (const Value* found = find_key(error, "message"); found && !found->is_null()) {
    message = found->is_string() ? found->get<std::string>() : host::str_form(*found);
  }
  const Value* data = find_key(error, "data");
  return MCPError(code, std::move(message), data ? *data : Value(nullptr));
}

}  // namespace

MCPError::MCPError(std::optional<std::int64_t> code, std::string message, Value data)
    : RuntimeError(fmt::format("MCP error {}: {}", code ? std::to_string(*code) : "None", message)),
      code_(code),
      error_message_(std::move(message)),
      data_(std::move(data)) {}

MCPClient::MCPClient(std::shared_ptr<MCPTransport> transport, MCPClientOptions options)
    : transport_(std::move(transport)), options_(std::move(options)) {}

async::Task<void> MCPClient::start() { co_await transport_->start(); }

async::Task<void> MCPClient::close() { co_await transport_->close(); }

async::Task<Value> MCPClient::request(std::string method, Value params) {
  std::int64_t id = ++id_;
  Value message = {{"jsonrpc", "2.0"},
                   {"id", id},
                   {"method", method},
                   {"params", params.is_object() ? std::move(params) : Value::object()}};
  const double timeout = options_.request_timeout;
  bool sent = false;
  try {
    co_return co_await async::wait_for(round_trip(std::move(message), id, &sent), timeout * 1000.0);
  } catch (const TimeoutError&) {
    // Once the send began the server may have the request (the transport writes it whole).
    throw MCPError(std::nullopt, fmt::format("request '{}' timed out after {}s", method,
                                             host::repr(Value(timeout))))
        .with_retryable(!sent);
  }
}

async::Task<Value> MCPClient::round_trip(Value message, std::int64_t id, bool* sent) {
  // One round trip at a time: a reply read by another request's loop would be lost.
  auto held = co_await lock_.scoped();
  *sent = true;
  const async::CancelMark mark;
  co_await send(std::move(message));
  try {
    co_return co_await reply_to(id);
  } catch (MCPError& error) {
    // The server has the request and may have acted on it: sending it again could run it twice.
    error.with_retryable(false);
    throw;
  } catch (const ValueError& error) {
    // A line that began as a message but cannot be read: the same holds.
    throw MCPError(std::nullopt,
                   std::string("MCP server sent a reply that cannot be read: ") + error.what())
        .with_retryable(false);
  } catch (const TimeoutError&) {
    throw;  // the request's own time-out reads it, knowing the request went out
  } catch (const std::exception& error) {
    // A host's own transport failing after its send returned: the request went out all the same.
    throw MCPError(std::nullopt, error.what()).with_retryable(false);
  } catch (const async::CancelledError& cancel) {
    // The request's own time-out and the caller's cancel pass on; a CancelledError the transport
    // raised of its own is one more of its failures after the send.
    if (mark.caller_cancelled()) throw;
    throw MCPError(std::nullopt, async::cancellation_reason(cancel)).with_retryable(false);
  }
}

async::Task<void> MCPClient::send(Value message) {
  const async::CancelMark mark;
  try {
    co_await transport_->send(std::move(message));
  } catch (const async::CancelledError& cancel) {
    // The request's own time-out and the caller's cancel pass on. A send that ends with a
    // CancelledError of its own (a worker it stopped and awaited, say) may have written the
    // message first: the server may have acted on it, so it is not sent again.
    if (mark.caller_cancelled()) throw;
    throw MCPError(std::nullopt, async::cancellation_reason(cancel)).with_retryable(false);
  }
}

async::Task<Value> MCPClient::reply_to(std::int64_t id) {
  for (;;) {
    Value reply = co_await transport_->receive();
    if (!reply.is_object()) {
      throw MCPError(std::nullopt, "MCP server sent a message that is not an object");
    }
    if (!is_reply_to(reply, id)) continue;
    if (const Value* error = find_key(reply, "error")) throw error_from_reply(*error);
    const Value* result = find_key(reply, "result");
    co_return result && result->is_object() ? *result : Value::object();
  }
}

async::Task<Value> MCPClient::initialize() {
  Value result = co_await request(
      "initialize",
      {{"protocolVersion", options_.protocol_version},
       {"capabilities", Value::object()},
       {"clientInfo", {{"name", options_.client_name}, {"version", options_.client_version}}}});
  const Value* info = find_key(result, "serverInfo");
  server_info_ = info && info->is_object() ? *info : Value(nullptr);
  co_await send(
      {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", Value::object()}});
  initialized_ = true;
  co_return result;
}

async::Task<void> MCPClient::ensure_initialized() {
  if (!initialized_) co_await initialize();
}

async::Task<std::vector<Value>> MCPClient::list_tools() {
  co_await ensure_initialized();
  Value result = co_await request("tools/list", nullptr);
  std::vector<Value> tools;
  if (const Value* listed = find_key(result, "tools"); listed && listed->is_array()) {
    tools.assign(listed->begin(), listed->end());
  }
  co_return tools;
}

async::Task<Value> MCPClient::call_tool(std::string name, Value arguments) {
  co_await ensure_initialized();
  co_return co_await request("tools/call", {{"name", name}, {"arguments", std::move(arguments)}});
}

}  // namespace korvel::mcp
