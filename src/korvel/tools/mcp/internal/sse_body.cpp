#include "korvel/tools/mcp/internal/sse_body.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::tools::mcp::internal {

namespace {

// Without Unicode white space at either end (a no-break space included). A line that is not
// UTF-8 is kept whole: it cannot be JSON, and the decoder reports it as the server's fault.
std::string trimmed(std::string_view text) {
  try {
    return unicode::strip(text);
  } catch (const ValueError&) {
    return std::string(text);
  }
}

}  // namespace

std::vector<std::string> sse_payloads(std::string_view body) {
  std::vector<std::string> payloads;
  std::string payload;
  bool collecting = false;
  auto finish_event = [&] {
    if (!collecting) return;
    payloads.push_back(std::move(payload));
    payload.clear();
    collecting = false;
  };
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t end = body.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(at, end - at);
    at = end;
    if (at < body.size())
      at += (body[at] == '\r' && at + 1 < body.size() && body[at + 1] == '\n') ? 2 : 1;
    if (line.empty()) {
      finish_event();
    } else if (line.substr(0, 5) == "data:") {
      std::string data = trimmed(line.substr(5));
      if (collecting) {
        payload += '\n';
        payload += data;
      } else {
        payload = std::move(data);
      }
      collecting = true;
    }
  }
  finish_event();
  return payloads;
}

}  // namespace korvel::tools::mcp::internal
