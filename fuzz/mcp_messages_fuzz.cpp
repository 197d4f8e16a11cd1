// Server output from outside: an event-stream body always splits into payloads (never more than
// it has "data:" lines, none holding a line break of the body but the joins), and any JSON value
// sorts into one kind against a request id or raises the client's own error, never another.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "korvel/host/json.hpp"
#include "korvel/tools/mcp/errors.hpp"
#include "korvel/tools/mcp/internal/sort.hpp"
#include "korvel/tools/mcp/internal/sse_body.hpp"
#include "korvel/tools/mcp/internal/wire.hpp"

namespace mcp = korvel::tools::mcp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = korvel::fuzz::as_text(data, size);
  auto [body, message] = korvel::fuzz::split_at_nul(text);

  std::size_t data_lines = 0;
  for (std::size_t at = 0; (at = body.find("data:", at)) != std::string_view::npos; at += 5) {
    ++data_lines;
  }
  auto payloads = mcp::internal::sse_payloads(body);
  if (payloads.size() > data_lines) std::abort();
  for (const auto& payload : payloads) {
    if (payload.find('\r') != std::string::npos) std::abort();
  }

  korvel::Value value;
  try {
    value = mcp::internal::decode_message(message);
  } catch (const korvel::host::JsonDecodeError&) {
    return 0;
  } catch (const korvel::ValueError&) {
    return 0;
  }
  for (std::int64_t id : {std::int64_t{1}, std::int64_t{-1}}) {
    try {
      auto kind = mcp::internal::sort_message(value, id);
      if (kind == mcp::internal::MessageKind::response ||
          kind == mcp::internal::MessageKind::error_response) {
        if (value.contains("method") || !value.contains("id")) std::abort();
      }
    } catch (const mcp::MCPError&) {
      if (value.is_object()) std::abort();
    }
  }
  // Whatever was read writes back as one ASCII line.
  std::string line = mcp::internal::encode_message(value);
  for (unsigned char c : line) {
    if (c == '\n' || c > 0x7F) std::abort();
  }
  return 0;
}
