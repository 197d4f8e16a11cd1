#include "korvel/tools/mcp/internal/wire.hpp"

#include "korvel/host/json.hpp"

namespace korvel::tools::mcp::internal {

std::string encode_message(const Value& message) { return host::json_dumps(message); }

Value decode_message(std::string_view text) {
  return host::json_loads(text, {.max_depth = kMaxMessageDepth});
}

}  // namespace korvel::tools::mcp::internal
