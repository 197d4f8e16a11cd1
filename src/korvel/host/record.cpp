#include "korvel/host/record.hpp"

#include <charconv>

namespace korvel::host {

std::string FieldError::text() const {
  return path.empty() ? message : fmt::format("{}: {}", path, message);
}

namespace internal {

void DecodeContext::fail(const std::string& path, std::string message, bool type_error) {
  FieldError error{path, std::move(message)};
  if (collected_) {
    collected_->push_back(std::move(error));
  } else if (type_error) {
    throw TypeError(error.text());
  } else {
    throw ValueError(error.text());
  }
}

// Built on every field and element a record decodes, failing or not: plain appends, no
// formatting machinery.
std::string field_path(const std::string& path, std::string_view field) {
  if (path.empty()) return std::string(field);
  std::string out;
  out.reserve(path.size() + 1 + field.size());
  out += path;
  out += '.';
  out += field;
  return out;
}

std::string index_path(const std::string& path, std::size_t index) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
  std::string out;
  out.reserve(path.size() + 2 + static_cast<std::size_t>(end - digits));
  out += path;
  out += '[';
  out.append(digits, end);
  out += ']';
  return out;
}

std::string kind_mismatch(std::string_view expected, const Value& value) {
  return fmt::format("expected {}, got {}", expected, type_name(value));
}

bool check_bounds(double value, const std::optional<double>& ge, const std::optional<double>& le,
                  const std::optional<double>& gt, const std::optional<double>& lt,
                  const std::string& path, DecodeContext& context) {
  // Negated comparisons, so that NaN fails every bound.
  const struct {
    const std::optional<double>& bound;
    bool holds;
    const char* op;
  } checks[] = {{ge, value >= ge.value_or(0), ">="},
                {le, value <= le.value_or(0), "<="},
                {gt, value > gt.value_or(0), ">"},
                {lt, value < lt.value_or(0), "<"}};
  bool ok = true;
  for (const auto& check : checks) {
    if (check.bound && !check.holds) {
      context.fail(path, fmt::format("must be {} {}", check.op, *check.bound), false);
      ok = false;
    }
  }
  return ok;
}

bool check_min_items(std::size_t count, std::size_t min_items, const std::string& path,
                     DecodeContext& context) {
  if (count >= min_items) return true;
  context.fail(path,
               fmt::format("must have at least {} item{}", min_items, min_items == 1 ? "" : "s"),
               false);
  return false;
}

std::string join_reprs(const std::vector<std::string>& parts, char open, char close) {
  return fmt::format("{}{}{}", open, fmt::join(parts, ", "), close);
}

void throw_out_of_range(const Value& value, std::string low, std::string high) {
  throw ValueError(fmt::format("{} is out of range ({} to {})", repr(value), low, high));
}

}  // namespace internal
}  // namespace korvel::host
