// The text rules of rule-based query planning, shared by every rule planner of the library so
// that entities, concepts and acronym expansion read a query the same way everywhere.
//
// Entities are multi-word capitalised names, acronyms of two or more ASCII capitals, and dates
// ("2024", "2024-05", "2024-05-17"), in that order of kinds, each text once. Concepts are the
// lower-cased words of the query (`memory::tokenize`), repeats kept. The acronym rewrite spells
// out every whole-word, caseless occurrence of a map key as "<key> (<expansion>)", entry by
// entry in map order, and copies keys and expansions literally (a backslash is plain text).
//
//   extract_entities("flights to New York City in 2024-05 with NASA");
//   // {"New York City", "NASA", "2024-05"}
//   extract_concepts("What's the API's Rate-Limit?");
//   // {"what", "s", "the", "api", "s", "rate", "limit"}
//   rewrite_acronyms("API limits ", Value{{"api", "Application Programming Interface"}});
//   // "api (Application Programming Interface) limits"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge::planning {

// The named entities of `query`: names first, then acronyms, then dates, each distinct text
// (case-sensitive, trimmed) once at its first place. ValueError for ill-formed UTF-8.
std::vector<std::string> extract_entities(std::string_view query);

// The words of the lower-cased `query`, in order, repeats kept.
std::vector<std::string> extract_concepts(std::string_view query);

// `query` with each key of `acronym_map` (in map order) expanded where it stands as a whole word,
// matched without regard to case; then trimmed. A non-text expansion is written in its display
// form. TypeError when `acronym_map` is neither null nor a map.
std::string rewrite_acronyms(std::string_view query, const Value& acronym_map);

}  // namespace korvel::runtime::knowledge::planning
