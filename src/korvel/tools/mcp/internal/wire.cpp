#include "korvel/tools/mcp/internal/wire.hpp"

#include "korvel/host/json.hpp"

namespace korvel::tools::mcp::internal {

std::string encode_message(const Value& message) { return host::json_dumps(message); }

Value decode_message(std::string_view text) {
  return host::json_loads(text, {.max_depth = kMaxMessageDepth});
}

bool begins_object(std::string_view line) noexcept {
  const std::size_t first = line.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && line[first] == '{';
}

}  // namespace korvel::tools::mcp::internal
