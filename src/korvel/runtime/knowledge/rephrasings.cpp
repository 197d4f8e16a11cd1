#include "korvel/runtime/knowledge/rephrasings.hpp"

#include "korvel/host/lines.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::knowledge {

namespace {

const host::Regex& list_marker() {
  static const host::Regex pattern(R"(^\s*(?:\d+[.)]|[-*•])\s*)");
  return pattern;
}

}  // namespace

std::vector<std::string> read_rephrasings(std::string_view reply, std::string_view query,
                                          std::int64_t limit, const RephrasingKey& key) {
  std::vector<std::string> rephrasings;
  host::TextHashSet seen{key(query)};
  for (const std::string& line : host::unicode::splitlines(reply)) {
    std::string cleaned = host::unicode::strip(list_marker().sub("", line, 1));
    if (!cleaned.empty() && seen.insert(key(cleaned)).second) {
      rephrasings.push_back(std::move(cleaned));
    }
    if (static_cast<std::int64_t>(rephrasings.size()) >= limit) break;
  }
  return rephrasings;
}

}  // namespace korvel::runtime::knowledge
