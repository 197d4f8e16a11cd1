#include "korvel/tools/mcp/internal/sse_body.hpp"

namespace korvel::tools::mcp::internal {

namespace {

bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimmed(std::string_view text) noexcept {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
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
      if (collecting) payload += '\n';
      payload += trimmed(line.substr(5));
      collecting = true;
    }
  }
  finish_event();
  return payloads;
}

}  // namespace korvel::tools::mcp::internal
