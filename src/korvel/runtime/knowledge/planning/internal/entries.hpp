// Typed reads of planning-context and policy entries, converted as the host converts them
// (`int()`, `float()`, `bool()`); a value that does not convert is a ValueError naming its key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/value.hpp"

namespace korvel::runtime::knowledge::planning::internal {

// The entry `key` of `map` (nullptr when absent or when `map` is no map).
const Value* entry(const Value& map, std::string_view key);

std::int64_t as_int_entry(const Value& value, std::string_view key);
double as_float_entry(const Value& value, std::string_view key);
// Text, or nullopt for null.
std::optional<std::string> as_optional_text_entry(const Value& value, std::string_view key);
std::string as_text_entry(const Value& value, std::string_view key);
// A list of texts, or nullopt for null.
std::optional<std::vector<std::string>> as_text_list_entry(const Value& value,
                                                           std::string_view key);

}  // namespace korvel::runtime::knowledge::planning::internal
