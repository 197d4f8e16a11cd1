#include "korvel/tools/mcp/internal/sort.hpp"

#include "korvel/host/json.hpp"
#include "korvel/tools/mcp/errors.hpp"
#include "korvel/tools/mcp/internal/text.hpp"

namespace korvel::tools::mcp::internal {

namespace {

// By value: 2.0 answers request 2; a text "2" or `true` never does.
bool is_request_id(const Value* id, std::int64_t expected) {
  return id && value_equal(*id, Value(expected));
}

}  // namespace

MessageKind sort_message(const Value& message, std::int64_t request_id) {
  if (!message.is_object()) {
    throw MCPError("mcp server sent a non-object message",
                   {{"message", excerpt(host::json_dumps(message), 200)}});
  }
  const Value* id = find_key(message, "id");
  if (id && id->is_null()) id = nullptr;
  if (find_key(message, "method")) {
    return id ? MessageKind::server_request : MessageKind::notification;
  }
  if (!is_request_id(id, request_id)) return MessageKind::stray;
  return find_key(message, "error") ? MessageKind::error_response : MessageKind::response;
}

}  // namespace korvel::tools::mcp::internal
