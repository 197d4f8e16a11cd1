#include "korvel/host/validated.hpp"

#include <fmt/format.h>

namespace korvel::host {

namespace {

std::string describe_failures(std::string_view type_name, const std::vector<FieldError>& errors) {
  std::string text = fmt::format("{} validation error{} for {}", errors.size(),
                                 errors.size() == 1 ? "" : "s", type_name);
  for (const auto& error : errors) text += "\n  " + error.text();
  return text;
}

}  // namespace

ValidationError::ValidationError(std::string_view type_name, std::vector<FieldError> errors)
    : ValueError(describe_failures(type_name, errors)), errors_(std::move(errors)) {}

}  // namespace korvel::host
