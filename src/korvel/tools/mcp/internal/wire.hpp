// JSON-RPC messages as text on the wire and back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::tools::mcp::internal {

// The deepest nesting of a server message that is read: server output is outside input.
inline constexpr std::size_t kMaxMessageDepth = 256;

// One message as JSON text: ASCII, members in the order built, never a raw line feed.
std::string encode_message(const Value& message);

// The JSON value of `text`; JsonDecodeError for bad text or nesting deeper than
// kMaxMessageDepth.
Value decode_message(std::string_view text);

// Whether `line` begins, after white space, as a JSON object does.
bool begins_object(std::string_view line) noexcept;

}  // namespace korvel::tools::mcp::internal
