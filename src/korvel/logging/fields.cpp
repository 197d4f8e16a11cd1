#include "korvel/logging/fields.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"

namespace korvel::logging {

Fields::Fields(std::initializer_list<std::pair<std::string_view, Value>> fields)
    : map_(Value::object()) {
  for (const auto& [name, value] : fields) map_[std::string(name)] = value;
}

Fields::Fields(Value fields) {
  if (fields.is_null()) return;
  if (!fields.is_object()) {
    throw TypeError(fmt::format("log fields must be a map, got {}", host::type_name(fields)));
  }
  map_ = std::move(fields);
}

}  // namespace korvel::logging
