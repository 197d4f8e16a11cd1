// A whole server-sent-event body split into the data payloads of its events.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel::tools::mcp::internal {

// The payload of every event of `body` that has data, in order: its "data:" lines, each without
// the prefix and trimmed of Unicode white space, joined with "\n". Lines break at LF, CR or CR LF;
// a last event without a closing blank line still counts. Other fields and comments are ignored.
std::vector<std::string> sse_payloads(std::string_view body);

}  // namespace korvel::tools::mcp::internal
