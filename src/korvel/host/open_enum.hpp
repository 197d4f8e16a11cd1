// Open enumerations: text-valued names that also accept text from outside.
//
// Where a field names one of a few built-in choices but an extension may supply its own (a
// strategy, a backend kind), the field's type is an open enumeration: a small value type that
// wraps the text, offers the built-in choices as named constants, and compares, orders and hashes
// as its text. Declare one by deriving from `OpenEnum<Self>`:
//
//   class StrategyName : public OpenEnum<StrategyName> {
//    public:
//     using OpenEnum::OpenEnum;
//     static const StrategyName HYBRID;
//   };
//   inline const StrategyName StrategyName::HYBRID{"hybrid"};
//
//   StrategyName chosen{"my-plugin-strategy"};
//   chosen == StrategyName::HYBRID;   // false: compared as text
//   chosen == "my-plugin-strategy";   // true
#pragma once

#include <fmt/format.h>

#include <compare>
#include <concepts>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "korvel/host/text_hash.hpp"

namespace korvel::host {

// Base of every open enumeration (lets generic code recognise them).
struct OpenEnumTag {};

// A text value with the identity of `Self`: two open enumerations of different types never
// compare with each other, only with their own type and with plain text.
template <class Self>
class OpenEnum : public OpenEnumTag {
 public:
  OpenEnum() = default;
  explicit OpenEnum(std::string value) : value_(std::move(value)) {}

  // The text value.
  const std::string& value() const noexcept { return value_; }

  friend bool operator==(const Self& a, const Self& b) noexcept { return a.value_ == b.value_; }
  friend std::strong_ordering operator<=>(const Self& a, const Self& b) noexcept {
    return a.value_ <=> b.value_;
  }
  friend bool operator==(const Self& a, std::string_view text) noexcept { return a.value_ == text; }
  friend std::ostream& operator<<(std::ostream& out, const Self& value) {
    return out << value.value_;
  }

 private:
  std::string value_;
};

// A type declared as an open enumeration.
template <class T>
concept OpenEnumeration = std::derived_from<T, OpenEnumTag> && std::derived_from<T, OpenEnum<T>>;

}  // namespace korvel::host

template <korvel::host::OpenEnumeration T>
struct std::hash<T> {
  std::size_t operator()(const T& value) const {
    return static_cast<std::size_t>(korvel::host::text_hash(value.value()));
  }
};

template <korvel::host::OpenEnumeration T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
  auto format(const T& value, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(value.value(), ctx);
  }
};

namespace korvel {
using host::OpenEnum;
}  // namespace korvel
