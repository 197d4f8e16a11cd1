// Reading the rephrasings a language model lists one per line in reply to "give me N other ways
// to ask this".
//
// Each line of the reply (split at every Unicode line boundary) loses one leading list marker
// ("1.", "2)", "-", "*", "•" with the blanks around it) and its surrounding whitespace; blank
// lines, repeats and the query itself are dropped. What counts as a repeat is the caller's: two
// texts are the same when `key` maps them to the same text (the identity for an exact match, a
// trimmed lower-cased form for a caseless one).
//
//   auto exact = [](std::string_view text) { return std::string(text); };
//   std::vector<std::string> found =
//       read_rephrasings("1. tea picking\n2) TEA\n- tea", "tea", 3, exact);  // tea picking, TEA
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::runtime::knowledge {

// The comparison key of a text: texts with equal keys are one rephrasing.
using RephrasingKey = std::function<std::string(std::string_view)>;

// The cleaned lines of `reply` in reply order, each new by `key` (the query's key counts as
// seen), in their own spelling. Reading stops after the line at which `limit` texts are held, so
// at most max(limit, 1) come back. ValueError when `reply` is not UTF-8.
std::vector<std::string> read_rephrasings(std::string_view reply, std::string_view query,
                                          std::int64_t limit, const RephrasingKey& key);

}  // namespace korvel::runtime::knowledge
