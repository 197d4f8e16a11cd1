// Telemetry attributes: the key-value pairs carried by spans, events, resources and points.
//
// Only text, bool, integer, float and homogeneous lists of one of them travel; anything else is
// dropped with one warning per key, and at most 128 pairs are kept, as the wire's receivers
// expect.
//
//   Attributes attrs = to_attributes(Value{{"http.method", "GET"}, {"retries", 2}});
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "korvel/host/value.hpp"

namespace korvel::observability::otel {

using Attributes = std::vector<std::pair<std::string, Value>>;

inline constexpr std::size_t MAX_ATTRIBUTES = 128;

// The pairs of `object` (a Value object; anything else gives none) that can travel, in order,
// at most MAX_ATTRIBUTES of them.
Attributes to_attributes(const Value& object);

// Whether `value` is a text, bool, integer, float or a list whose elements are all one of these
// of one kind.
bool is_attribute_value(const Value& value);

}  // namespace korvel::observability::otel
