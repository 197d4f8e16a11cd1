#include "korvel/host/internal/equality_text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace korvel::host::internal {
namespace {

// Each piece below is prefix-free (a tag, then a fixed width, a ';' end or a stated size), so
// the text of a list or map, its size and then its items' texts, parses back one way only.

void append_sized(std::string& text, std::string_view bytes) {
  fmt::format_to(std::back_inserter(text), "{}:", bytes.size());
  text += bytes;
}

// False for a NaN, which equals no number.
bool append_number(std::string& text, const Value& number) {
  if (number.is_number_integer()) {
    // A non-negative signed integer and the unsigned one of its value print alike.
    if (number.is_number_unsigned()) {
      fmt::format_to(std::back_inserter(text), "i{};", number.get<std::uint64_t>());
    } else {
      fmt::format_to(std::back_inserter(text), "i{};", number.get<std::int64_t>());
    }
    return true;
  }
  const double value = number.get<double>();
  if (std::isnan(value)) return false;
  // A whole float in the integers' range equals the integer of its value, so it takes that
  // integer's text (-0.0 the text of 0). Any other float equals only floats of the same bits.
  if (std::trunc(value) == value && value >= -0x1p63 && value < 0x1p64) {
    if (value < 0) {
      fmt::format_to(std::back_inserter(text), "i{};", static_cast<std::int64_t>(value));
    } else {
      fmt::format_to(std::back_inserter(text), "i{};", static_cast<std::uint64_t>(value));
    }
    return true;
  }
  fmt::format_to(std::back_inserter(text), "f{:016x}", std::bit_cast<std::uint64_t>(value));
  return true;
}

}  // namespace

std::optional<std::string> equality_text(const Value& value) {
  // What is left to write, last first: a value, or (value == nullptr) the key of a map's entry.
  struct Pending {
    const Value* value;
    std::string_view key;
  };
  std::string text;
  std::vector<Pending> pending{{&value, {}}};
  std::vector<const Value::object_t::value_type*> entries;
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    if (next.value == nullptr) {
      append_sized(text, next.key);
      continue;
    }
    const Value& item = *next.value;
    switch (item.type()) {
      case Value::value_t::null:
        text += 'n';
        break;
      case Value::value_t::boolean:
        text += item.get<bool>() ? 'T' : 'F';
        break;
      case Value::value_t::number_integer:
      case Value::value_t::number_unsigned:
      case Value::value_t::number_float:
        if (!append_number(text, item)) return std::nullopt;
        break;
      case Value::value_t::string:
        text += 's';
        append_sized(text, item.get_ref<const std::string&>());
        break;
      case Value::value_t::binary: {
        // Equal bytes and subtypes, as the values' own equality compares them.
        const auto& bytes = item.get_binary();
        fmt::format_to(std::back_inserter(text), "b{}.{};", bytes.has_subtype(), bytes.subtype());
        append_sized(text,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        break;
      }
      case Value::value_t::array: {
        fmt::format_to(std::back_inserter(text), "l{}:", item.size());
        const auto& items = item.get_ref<const Value::array_t&>();
        for (auto it = items.rbegin(); it != items.rend(); ++it) pending.push_back({&*it, {}});
        break;
      }
      case Value::value_t::object: {
        // Entries by key, so that key order, which `value_equal` ignores, changes nothing.
        fmt::format_to(std::back_inserter(text), "m{}:", item.size());
        entries.clear();
        for (const auto& entry : item.get_ref<const Value::object_t&>()) entries.push_back(&entry);
        std::sort(entries.begin(), entries.end(),
                  [](const auto* a, const auto* b) { return a->first < b->first; });
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
          pending.push_back({&(*it)->second, {}});
          pending.push_back({nullptr, (*it)->first});
        }
        break;
      }
      case Value::value_t::discarded:
        return std::nullopt;
    }
  }
  return text;
}

}  // namespace korvel::host::internal
