// Model replies from outside, read by the ReAct protocol: every operation returns for any UTF-8
// reply, and what it returns lies inside the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/agent/loops/react_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply = korvel::fuzz::as_text(data, size);
  // Providers hand the loop decoded JSON strings, which are UTF-8.
  if (!korvel::host::unicode::is_valid_utf8(reply)) return 0;
  namespace loops = korvel::runtime::agent::loops;
  // A small cap as well, so the cut to a whole character is exercised.
  for (const std::size_t limit : {loops::REACT_SCAN_LIMIT, std::size_t{7}}) {
    const bool action_first = loops::action_precedes_final(reply, limit);
    const auto action = loops::parse_action(reply, limit);
    if (action_first && !action) std::abort();
    if (action && (action->name.empty() || reply.find(action->name) == std::string_view::npos)) {
      std::abort();
    }
    if (auto answer = loops::parse_final_answer(reply, limit)) {
      if (reply.find(*answer) == std::string_view::npos) std::abort();
    }
    const std::string echoed = loops::truncate_before_fabrication(reply, limit);
    if (!reply.starts_with(echoed)) std::abort();
  }
  return 0;
}
