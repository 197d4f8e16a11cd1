#include "korvel/observability/otel/attributes.hpp"

#include <mutex>
#include <set>

#include "korvel/logging/named_logger.hpp"

namespace korvel::observability::otel {
namespace {

bool is_scalar(const Value& value) {
  return value.is_string() || value.is_boolean() || value.is_number();
}

// Integers and floats are different kinds on the wire, so a list mixing them is not homogeneous.
int kind_of(const Value& value) {
  if (value.is_string()) return 0;
  if (value.is_boolean()) return 1;
  if (value.is_number_float()) return 3;
  return 2;
}

void warn_dropped_once(const std::string& key) {
  static std::mutex mutex;
  static std::set<std::string> warned;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!warned.insert(key).second) return;
  }
  logging::get_named_logger("korvel.observability.otel")
      ->warning("attribute '" + key +
                "' was dropped: only text, bool, integer, float and lists of one of them travel");
}

}  // namespace

bool is_attribute_value(const Value& value) {
  if (is_scalar(value)) return true;
  if (!value.is_array()) return false;
  int kind = -1;
  for (const auto& element : value) {
    if (!is_scalar(element)) return false;
    if (kind == -1) kind = kind_of(element);
    if (kind_of(element) != kind) return false;
  }
  return true;
}

Attributes to_attributes(const Value& object) {
  Attributes attributes;
  if (!object.is_object()) return attributes;
  attributes.reserve(std::min(object.size(), MAX_ATTRIBUTES));
  for (const auto& [key, value] : object.items()) {
    if (!is_attribute_value(value)) {
      warn_dropped_once(key);
      continue;
    }
    if (attributes.size() == MAX_ATTRIBUTES) break;
    attributes.emplace_back(key, value);
  }
  return attributes;
}

}  // namespace korvel::observability::otel
