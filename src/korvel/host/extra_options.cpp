#include "korvel/host/extra_options.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korvel/host/errors.hpp"

namespace korvel::host {

void check_extra_options(const Value& options, const std::vector<std::string_view>& parameters,
                         std::string_view callee) {
  if (options.is_null()) return;
  if (!options.is_object()) {
    throw TypeError(
        fmt::format("{}() takes extra named options as a map, not {}", callee, type_name(options)));
  }
  for (const auto& [key, value] : options.items()) {
    if (std::find(parameters.begin(), parameters.end(), key) != parameters.end()) {
      throw TypeError(fmt::format("{}() got multiple values for argument '{}'", callee, key));
    }
  }
}

}  // namespace korvel::host
