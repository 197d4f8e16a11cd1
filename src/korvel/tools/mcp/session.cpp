#include "korvel/tools/mcp/session.hpp"

#include <fmt/format.h>

#include <exception>
#include <set>

#include "korvel/async/cancellation_reason.hpp"
#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/wait_for.hpp"
#include "korvel/core/version.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/tools/mcp/errors.hpp"
#include "korvel/tools/mcp/internal/sort.hpp"
#include "korvel/tools/mcp/internal/text.hpp"
#include "korvel/tools/mcp/internal/wire.hpp"

namespace korvel::tools::mcp {

namespace {

logging::NamedLogger& session_log() {
  static auto log = logging::get_named_logger("korvel.tools.mcp.session");
  return *log;
}

template <class... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
  auto& log = session_log();
  if (log.is_enabled_for(logging::Level::DEBUG)) {
    log.debug(fmt::format(format, std::forward<Args>(args)...));
  }
}

// A result that is null or empty counts as an empty map; anything else must be a map.
Value result_map(Value result, std::string_view method) {
  if (result.is_null()) return Value::object();
  if (!result.is_object()) {
    throw MCPError(fmt::format("mcp server sent a {} result that is not an object", method),
                   {{"method", method}});
  }
  return result;
}

std::string text_of(const Value* value) {
  return value ? host::str_form(*value) : std::string("None");
}

}  // namespace

MCPSession::MCPSession(TransportPtr transport, double timeout)
    : transport_(std::move(transport)), timeout_(timeout) {}

void MCPSession::require_open() const {
  if (closed_) throw MCPError("mcp session closed");
}

void MCPSession::require_initialized() const {
  require_open();
  if (!initialized_) throw MCPError("session not initialized — call initialize() first");
}

async::Task<void> MCPSession::initialize() {
  require_open();
  if (initialized_) co_return;
  co_await transport_->start();
  std::exception_ptr failure;
  try {
    Value params = {
        {"protocolVersion", PROTOCOL_VERSION},
        {"capabilities", Value::object()},
        {"clientInfo", {{"name", "korvel"}, {"version", std::string(korvel::version())}}}};
    Value result = result_map(co_await request("initialize", std::move(params)), "initialize");
    const Value* version = find_key(result, "protocolVersion");
    server_protocol_version_.reset();
    if (version && version->is_string()) server_protocol_version_ = version->get<std::string>();
    co_await send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await transport_->close();
    std::rethrow_exception(failure);
  }
  initialized_ = true;
}

async::Task<std::vector<Value>> MCPSession::tools_list() {
  require_initialized();
  std::vector<Value> tools;
  std::optional<Value> cursor;
  std::set<std::string> seen;
  for (int page = 0; page < MAX_TOOL_LIST_PAGES; ++page) {
    Value params = Value::object();
    if (cursor) params["cursor"] = *cursor;
    Value result = result_map(co_await request("tools/list", std::move(params)), "tools/list");
    if (const Value* listed = find_key(result, "tools"); listed && !listed->is_null()) {
      if (!listed->is_array())
        throw MCPError("mcp server sent a tools/list whose tools is no list");
      for (const Value& tool : *listed) tools.push_back(tool);
    }
    const Value* next = find_key(result, "nextCursor");
    if (!next || !truthy(*next)) co_return tools;
    if (!next->is_string()) throw MCPError("mcp server sent a tools/list cursor that is no text");
    std::string text = next->get<std::string>();
    if (seen.count(text)) {
      throw MCPError("mcp server repeated a tools/list cursor",
                     {{"cursor", internal::excerpt(text, 200)}, {"pages", seen.size()}});
    }
    seen.insert(text);
    cursor = *next;
  }
  throw MCPError("mcp server paginated tools/list past the page limit",
                 {{"max_pages", MAX_TOOL_LIST_PAGES}});
}

async::Task<Value> MCPSession::tools_call(std::string name, Value arguments) {
  require_initialized();
  Value answer =
      co_await request("tools/call", {{"name", name}, {"arguments", std::move(arguments)}});
  try {
    Value result = result_map(std::move(answer), "tools/call");
    if (const Value* error = find_key(result, "isError"); error && truthy(*error)) {
      throw MCPToolError(name, joined_text(result));
    }
    if (const Value* structured = find_key(result, "structuredContent");
        structured && !structured->is_null()) {
      co_return *structured;
    }
    co_return joined_text(result);
  } catch (MCPError& error) {
    // An answer of the wrong shape still answers a call the server ran.
    error.with_retryable(false);
    throw;
  }
}

async::Task<bool> MCPSession::ping() {
  require_initialized();
  co_await request("ping", nullptr);
  co_return true;
}

async::Task<void> MCPSession::close() {
  if (closed_) co_return;
  closed_ = true;
  co_await transport_->close();
}

async::Task<Value> MCPSession::request(std::string method, Value params) {
  std::int64_t id = ++next_id_;
  Value message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  bool delivered = false;
  const double timeout = timeout_;
  try {
    co_return co_await async::wait_for(locked_round_trip(message, id, &delivered),
                                       timeout * 1000.0);
  } catch (const host::TimeoutError&) {
    throw MCPError(
        fmt::format("mcp request '{}' timed out after {}s", method, host::repr(Value(timeout))),
        {{"method", method}, {"delivered", delivered}}, !delivered)
        .with_cause(std::current_exception());
  }
}

async::Task<Value> MCPSession::locked_round_trip(const Value& request, std::int64_t id,
                                                 bool* delivered) {
  auto held = co_await lock_.scoped();
  co_return co_await round_trip(request, id, delivered);
}

async::Task<Value> MCPSession::round_trip(const Value& request, std::int64_t id, bool* delivered) {
  // Marked before the send is awaited: a time-out during the send may still have reached the
  // server.
  if (delivered) *delivered = true;
  const async::CancelMark mark;
  co_await send(request);
  try {
    co_return co_await answer_to(id);
  } catch (MCPError& error) {
    // The server has the request and may have acted on it: sending it again could run it twice.
    error.with_retryable(false);
    throw;
  } catch (const host::TimeoutError&) {
    throw;  // the request's own time-out reads it, knowing the request went out
  } catch (const std::exception& error) {
    // A host's own transport failing after its send returned: the request went out all the same.
    throw MCPError(error.what(), nullptr, false).with_cause(std::current_exception());
  } catch (const async::CancelledError& cancel) {
    // The request's own time-out and the caller's cancel pass on; a CancelledError the transport
    // raised of its own is one more of its failures after the send.
    if (mark.caller_cancelled()) throw;
    throw MCPError(async::cancellation_reason(cancel), nullptr, false)
        .with_cause(std::current_exception());
  }
}

async::Task<void> MCPSession::send(Value message) {
  const async::CancelMark mark;
  try {
    co_await transport_->send(std::move(message));
  } catch (const async::CancelledError& cancel) {
    // The request's own time-out and the caller's cancel pass on. A send that ends with a
    // CancelledError of its own (a worker it stopped and awaited, say) may have written the
    // message first: the server may have acted on it, so it is not sent again.
    if (mark.caller_cancelled()) throw;
    throw MCPError(async::cancellation_reason(cancel), nullptr, false)
        .with_cause(std::current_exception());
  }
}

async::Task<Value> MCPSession::answer_to(std::int64_t id) {
  int answered = 0;
  for (;;) {
    Value message = co_await transport_->receive();
    switch (internal::sort_message(message, id)) {
      case internal::MessageKind::notification:
        debug("skipping mcp server notification: {}", text_of(find_key(message, "method")));
        continue;
      case internal::MessageKind::server_request:
        if (answered < MAX_SERVER_REQUESTS_ANSWERED_PER_ROUND_TRIP) {
          ++answered;
          co_await answer_server_request(message);
        } else {
          debug("mcp server request budget spent ({}); skipping '{}' unanswered", answered,
                text_of(find_key(message, "method")));
        }
        continue;
      case internal::MessageKind::stray:
        debug("dropping unmatched mcp message: {}",
              internal::excerpt(host::json_dumps(message), 500));
        continue;
      case internal::MessageKind::error_response: {
        const Value& error = message.at("error");
        if (!error.is_object()) {
          throw MCPError("mcp server sent an error response whose error is not an object",
                         {{"error", internal::excerpt(host::json_dumps(error), 200)}});
        }
        throw MCPError(fmt::format("mcp error {}: {}", text_of(find_key(error, "code")),
                                   text_of(find_key(error, "message"))),
                       error);
      }
      case internal::MessageKind::response:
        break;
    }
    // Moved out, not copied: the result is most of the message.
    auto result = message.find("result");
    co_return result != message.end() ? std::move(*result) : Value(nullptr);
  }
}

async::Task<void> MCPSession::answer_server_request(const Value& message) {
  const Value* method = find_key(message, "method");
  Value answer = {{"jsonrpc", "2.0"}, {"id", message.at("id")}};
  if (method && method->is_string() && *method == "ping") {
    answer["result"] = Value::object();
  } else {
    answer["error"] = {{"code", -32601}, {"message", "method not found: " + text_of(method)}};
  }
  async::CancelMark mark;
  try {
    co_await transport_->send(std::move(answer));
  } catch (const std::exception& error) {
    debug("failed to answer mcp server request '{}': {}", text_of(method), error.what());
  } catch (const async::CancelledError& cancel) {
    if (mark.caller_cancelled()) throw;
    debug("failed to answer mcp server request '{}': {}", text_of(method), cancel.class_name());
  }
}

std::string joined_text(const Value& result) {
  const Value* content = result.is_object() ? find_key(result, "content") : nullptr;
  if (!content || content->is_null()) return {};
  if (!content->is_array())
    throw MCPError("mcp server sent a tool result whose content is no list");
  std::string text;
  for (const Value& part : *content) {
    const Value* type = part.is_object() ? find_key(part, "type") : nullptr;
    if (type && *type == "text") {
      const Value* piece = find_key(part, "text");
      if (piece) text += piece->is_string() ? piece->get<std::string>() : host::str_form(*piece);
      continue;
    }
    debug("skipping non-text mcp content part: {}", text_of(type));
  }
  return text;
}

}  // namespace korvel::tools::mcp
