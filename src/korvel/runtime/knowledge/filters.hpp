// The metadata filter language of knowledge search, retrieval and deletion, and its predicate.
//
// A filter is plain data. A field node maps field names to conditions, all of which must hold;
// a combinator node holds only "and" (a list of nodes), "or" (a list of nodes) and "not" (one
// node), all of which must hold. A condition is an operator map (non-empty, every key one of
// `FILTER_OPS`: "ne", "in", "not_in", "gt", "gte", "lt", "lte") or a literal matched by
// equality. Equality counts true == 1 == 1.0 and compares maps without regard to order; `in` on
// a text is substring, on a map key membership; ordering works between numbers, between texts
// and between lists. A test between values of kinds it cannot relate fails (`not_in` holds), a
// missing field reads as null, and an absent or empty filter matches everything.
//
//   Value year_range = {{"year", {{"gte", 2020}, {"lt", 2024}}}};
//   matches(Value{{"year", 2021}}, year_range);                 // true
//   matches(Value{{"year", "2021"}}, year_range);               // false: a text is no number
//   matches(Value::object(), Value{{"status", nullptr}});       // true: missing reads as null
//   matches(Value{{"lang", "eng"}}, Value{{"lang", {{"in", "english"}}}});   // true
#pragma once

#include <array>
#include <string_view>

#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge {

inline constexpr std::array<std::string_view, 7> FILTER_OPS = {"ne",  "in", "not_in", "gt",
                                                               "gte", "lt", "lte"};

// Whether `metadata` satisfies `filters`; true for a null or empty filter without looking at the
// metadata. Evaluates fields and operators in insertion order and stops as soon as the answer is
// known, so a malformed node after the decision is never examined. Raises ValueError
// "Cannot mix boolean combinator keys ([...]) with plain field keys in the same filter dict:
// [...]" for a node that mixes them, TypeError for a node that is no map, an "and"/"or" entry
// that is no list, or field conditions over metadata that is no map.
bool matches(const Value& metadata, const Value& filters);

// True exactly for a non-empty map whose every key is in FILTER_OPS.
bool is_op_dict(const Value& value);

}  // namespace korvel::runtime::knowledge
