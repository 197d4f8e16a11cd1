#include "korvel/runtime/knowledge/planning/rules.hpp"

#include <array>

#include "korvel/host/errors.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/memory/text.hpp"

namespace korvel::runtime::knowledge::planning {
namespace {

const std::array<Regex, 3>& entity_patterns() {
  static const std::array<Regex, 3> patterns{
      Regex(R"(\b[A-Z][a-z]+(?:\s+[A-Z][a-z]+)+\b)"),
      Regex(R"(\b[A-Z]{2,}\b)"),
      Regex(R"(\b\d{4}(?:-\d{2}(?:-\d{2})?)?\b)"),
  };
  return patterns;
}

// The compiled whole-word pattern of an acronym key. Compiling (and JIT-compiling) a pattern
// costs far more than matching it, and maps repeat their keys from query to query, so each
// thread keeps the patterns of the keys it has met, up to a bound.
const Regex& acronym_pattern(const std::string& key) {
  constexpr std::size_t kMaxPatterns = 512;
  thread_local host::TextHashMap<Regex> patterns;
  if (auto found = patterns.find(key); found != patterns.end()) return found->second;
  if (patterns.size() >= kMaxPatterns) patterns.clear();
  return patterns.emplace(key, Regex("\\b" + Regex::escape(key) + "\\b", RegexFlags::ignorecase))
      .first->second;
}

}  // namespace

std::vector<std::string> extract_entities(std::string_view query) {
  std::vector<std::string> entities;
  host::TextHashSet seen;
  for (const Regex& pattern : entity_patterns()) {
    for (const RegexSpan& span : pattern.find_all_spans(query)) {
      std::string text =
          unicode::strip(query.substr(span.byte_start, span.byte_end - span.byte_start));
      if (seen.insert(text).second) entities.push_back(std::move(text));
    }
  }
  return entities;
}

std::vector<std::string> extract_concepts(std::string_view query) {
  return memory::tokenize(query);
}

std::string rewrite_acronyms(std::string_view query, const Value& acronym_map) {
  if (!acronym_map.is_null() && !acronym_map.is_object()) {
    throw TypeError("acronym_map must be a map, got " + std::string(host::type_name(acronym_map)));
  }
  std::string text(query);
  if (acronym_map.is_object()) {
    for (const auto& [key, expansion] : acronym_map.items()) {
      const Regex& pattern = acronym_pattern(key);
      // A function replacement is copied as it is: no group references, no escapes.
      const std::string replacement = key + " (" + host::str_form(expansion) + ")";
      text = pattern.sub([&](const RegexMatch&) { return replacement; }, text);
    }
  }
  return unicode::strip(text);
}

}  // namespace korvel::runtime::knowledge::planning
