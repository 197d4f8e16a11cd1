#include "korvel/config/flags.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::config {

std::optional<bool> parse_flag(std::string_view text) {
  const std::string lowered = host::unicode::ascii_lower(text);
  if (lowered == "true" || lowered == "1" || lowered == "yes") return true;
  if (lowered == "false" || lowered == "0" || lowered == "no") return false;
  return std::nullopt;
}

bool read_flag(const Value& value, std::string_view option) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number == 0 || number == 1) return number == 1;
  }
  if (value.is_string()) {
    if (auto flag = parse_flag(value.get_ref<const std::string&>())) return *flag;
  }
  throw host::ValueError(
      fmt::format("{} must be a flag: true/false, 1/0 or yes/no (any letter case)", option));
}

}  // namespace korvel::config
