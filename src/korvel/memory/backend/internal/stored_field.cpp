#include "korvel/memory/backend/internal/stored_field.hpp"

#include <charconv>

#include <fmt/format.h>

#include "korvel/host/text.hpp"
#include "korvel/memory/backend/internal/record_columns.hpp"

namespace korvel::memory::backend::internal {

namespace {

void require_list(const Value& list, std::string_view of) {
  if (!list.is_array()) {
    throw TypeError(fmt::format("expected a list of {}, got {}", of, host::type_name(list)));
  }
}

[[noreturn]] void raise_item(std::size_t at, std::string_view expected, const Value& item) {
  throw TypeError(fmt::format("item {}: expected {}, got {}", at, expected, host::type_name(item)));
}

}  // namespace

std::vector<std::string> stored_texts(const Value& list) {
  require_list(list, "text");
  std::vector<std::string> items;
  items.reserve(list.size());
  for (const auto& item : list) {
    if (!item.is_string()) raise_item(items.size(), "str", item);
    items.push_back(item.get_ref<const std::string&>());
  }
  return items;
}

std::vector<double> stored_numbers(const Value& list) {
  require_list(list, "numbers");
  std::vector<double> items;
  items.reserve(list.size());
  for (const auto& item : list) {
    if (!item.is_number()) raise_item(items.size(), "a number", item);
    items.push_back(item.get<double>());
  }
  return items;
}

template <class Number>
Number stored_number(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  std::string_view number = text;
  number.remove_prefix(std::min(number.find_first_not_of(space), number.size()));
  number.remove_suffix(number.size() - (number.find_last_not_of(space) + 1));
  // The conversion below takes a '-' but no '+'.
  if (number.size() > 1 && number[0] == '+' && number[1] != '-') number.remove_prefix(1);
  Number value{};
  const char* end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  // A number followed by more is no number, whatever its size.
  if (stop != end || error == std::errc::invalid_argument) {
    throw ValueError(fmt::format("{} is not a number", host::repr_string(text)));
  }
  if (error == std::errc::result_out_of_range) {
    throw ValueError(fmt::format("{} is out of range", host::repr_string(text)));
  }
  return value;
}

template double stored_number<double>(std::string_view);
template std::int64_t stored_number<std::int64_t>(std::string_view);

void rethrow_naming(host::Exception& error, std::string_view id, int column) {
  error.set_message(fmt::format("memory_records row {}, column {}: {}", host::repr_string(id),
                                RECORD_COLUMN_NAMES[column], error.message()));
  throw;
}

}  // namespace korvel::memory::backend::internal
