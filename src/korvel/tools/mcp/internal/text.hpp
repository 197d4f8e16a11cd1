// Small text helpers of the MCP client: server text as errors and logs show it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::tools::mcp::internal {

// The first `chars` characters of `text`, each ill-formed UTF-8 part replaced by U+FFFD.
std::string excerpt(std::string_view text, std::size_t chars);

// `text` without its trailing white space (carriage returns included).
std::string_view trim_right(std::string_view text) noexcept;

}  // namespace korvel::tools::mcp::internal
