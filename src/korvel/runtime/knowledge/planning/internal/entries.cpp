#include "korvel/runtime/knowledge/planning/internal/entries.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"

namespace korvel::runtime::knowledge::planning::internal {
namespace {

[[noreturn]] void refuse(std::string_view key, std::string_view expected, const Value& value) {
  throw ValueError("'" + std::string(key) + "' must be " + std::string(expected) + ", got " +
                   host::repr(value));
}

}  // namespace

const Value* entry(const Value& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  return find_key(map, key);
}

std::int64_t as_int_entry(const Value& value, std::string_view key) {
  try {
    return host::py_int(value);
  } catch (const std::exception&) {
    refuse(key, "an integer", value);
  }
}

double as_float_entry(const Value& value, std::string_view key) {
  try {
    return host::py_float(value);
  } catch (const std::exception&) {
    refuse(key, "a number", value);
  }
}

std::optional<std::string> as_optional_text_entry(const Value& value, std::string_view key) {
  if (value.is_null()) return std::nullopt;
  return as_text_entry(value, key);
}

std::string as_text_entry(const Value& value, std::string_view key) {
  if (!value.is_string()) refuse(key, "a text", value);
  return value.get<std::string>();
}

std::optional<std::vector<std::string>> as_text_list_entry(const Value& value,
                                                           std::string_view key) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) refuse(key, "a list of texts", value);
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const Value& item : value) {
    if (!item.is_string()) refuse(key, "a list of texts", value);
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace korvel::runtime::knowledge::planning::internal
