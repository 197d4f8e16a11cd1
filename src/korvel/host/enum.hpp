// Closed enumerations with a text value per member.
//
// An enumeration is an `enum class` described with `BOOST_DESCRIBE_ENUM`. Each member's text value
// is its name in lower case unless `KORVEL_ENUM_TEXT` gives another one; an enumeration marked
// with `KORVEL_INTEGER_ENUM` is valued by its integers instead (text form: the decimal number).
// Both macros go beside the enumeration, in its namespace.
//
//   enum class Role { SYSTEM, USER, TOOL_CALL };
//   BOOST_DESCRIBE_ENUM(Role, SYSTEM, USER, TOOL_CALL)
//   KORVEL_ENUM_TEXT(Role, {Role::TOOL_CALL, "tool-call"})  // the others: "system", "user"
//
//   to_string(Role::USER);       // "user"
//   parse<Role>("tool-call");    // Role::TOOL_CALL
//   parse<Role>("x");            // throws ValueError "'x' is not a valid Role"
//   enum_repr(Role::USER);       // "<Role.USER: 'user'>"
//   members<Role>();             // SYSTEM, USER, TOOL_CALL
#pragma once

#include <fmt/format.h>

#include <array>
#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/host/unicode.hpp"

// Gives members of `E` text values other than their lower-cased names:
// KORVEL_ENUM_TEXT(Role, {Role::TOOL_CALL, "tool-call"}, ...). Members not listed keep the default.
#define KORVEL_ENUM_TEXT(E, ...)                                         \
  [[maybe_unused]] constexpr auto korvel_enum_text(E*) {                 \
    return std::to_array<std::pair<E, std::string_view>>({__VA_ARGS__}); \
  }

// Marks `E` as valued by its integers (values, parsing and repr use the number).
#define KORVEL_INTEGER_ENUM(E) \
  [[maybe_unused]] constexpr bool korvel_integer_enum(E*) { return true; }

namespace korvel::host {

// An `enum class` described with BOOST_DESCRIBE_ENUM.
template <class E>
concept DescribedEnum = std::is_enum_v<E> && boost::describe::has_describe_enumerators<E>::value;

// A described enumeration marked with KORVEL_INTEGER_ENUM.
template <class E>
concept IntegerEnum = DescribedEnum<E> && requires {
  korvel_integer_enum(static_cast<E*>(nullptr));
};

namespace internal {

template <class E>
struct EnumMember {
  E value;
  std::string_view name;  // the declared member name, e.g. "TOOL_CALL"
  std::string text;       // its text value, e.g. "tool-call" (or "10" for integer enumerations)
};

template <class E>
std::string default_enum_text(E value, std::string_view name) {
  if constexpr (IntegerEnum<E>) {
    return std::to_string(static_cast<std::int64_t>(value));
  } else {
    return unicode::ascii_lower(name);
  }
}

// Every member of `E` in declaration order, built once.
template <DescribedEnum E>
const std::vector<EnumMember<E>>& enum_members() {
  static const std::vector<EnumMember<E>> table = [] {
    std::vector<EnumMember<E>> members;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto member) {
      members.push_back({member.value, member.name, default_enum_text(member.value, member.name)});
    });
    if constexpr (requires { korvel_enum_text(static_cast<E*>(nullptr)); }) {
      for (const auto& [value, text] : korvel_enum_text(static_cast<E*>(nullptr))) {
        for (auto& member : members) {
          if (member.value == value) member.text = text;
        }
      }
    }
    return members;
  }();
  return table;
}

[[noreturn]] void throw_invalid_enum_value(std::string shown_value, std::string_view enum_name);

template <DescribedEnum E>
const EnumMember<E>& enum_member(E value) {
  for (const auto& member : enum_members<E>()) {
    if (member.value == value) return member;
  }
  throw_invalid_enum_value(std::to_string(static_cast<std::int64_t>(value)), type_ref<E>().name());
}

}  // namespace internal

// The members of `E` in declaration order.
template <DescribedEnum E>
std::span<const E> members() {
  static const std::vector<E> values = [] {
    std::vector<E> out;
    for (const auto& member : internal::enum_members<E>()) out.push_back(member.value);
    return out;
  }();
  return values;
}

// The text value of `value`. Raises ValueError for a value that is no member.
template <DescribedEnum E>
const std::string& to_string(E value) {
  return internal::enum_member(value).text;
}

// The declared member name of `value`, e.g. "TOOL_CALL". Raises ValueError for a non-member.
template <DescribedEnum E>
std::string_view enum_name(E value) {
  return internal::enum_member(value).name;
}

// The member whose text value is exactly `text`, or nothing.
template <DescribedEnum E>
std::optional<E> try_parse(std::string_view text) {
  for (const auto& member : internal::enum_members<E>()) {
    if (member.text == text) return member.value;
  }
  return std::nullopt;
}

// The member whose text value is exactly `text`. Raises ValueError "'x' is not a valid Name".
template <DescribedEnum E>
E parse(std::string_view text) {
  if (auto value = try_parse<E>(text)) return *value;
  internal::throw_invalid_enum_value(repr_string(text), type_ref<E>().name());
}

// The member of an integer enumeration whose value is `number`. Raises ValueError
// "99 is not a valid Name".
template <IntegerEnum E>
E from_integer(std::int64_t number) {
  for (const auto& member : internal::enum_members<E>()) {
    if (static_cast<std::int64_t>(member.value) == number) return member.value;
  }
  internal::throw_invalid_enum_value(std::to_string(number), type_ref<E>().name());
}

// The display form of a member: "<Role.USER: 'user'>", or "<Priority.HIGH: 10>" for an integer
// enumeration.
template <DescribedEnum E>
std::string enum_repr(E value) {
  const auto& member = internal::enum_member(value);
  return fmt::format("<{}.{}: {}>", type_ref<E>().name(), member.name,
                     IntegerEnum<E> ? member.text : repr_string(member.text));
}

// Stream output for described enumerations (their text value). Bring it into a namespace that
// declares enumerations with `using korvel::host::operators::operator<<;`.
namespace operators {
template <DescribedEnum E>
std::ostream& operator<<(std::ostream& out, E value) {
  return out << to_string(value);
}
}  // namespace operators

}  // namespace korvel::host

// fmt formats a described enumeration as its text value.
template <korvel::host::DescribedEnum E>
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
  auto format(E value, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(korvel::host::to_string(value), ctx);
  }
};

namespace korvel {
using host::enum_name;
using host::enum_repr;
using host::members;
using host::parse;
using host::to_string;
using host::try_parse;
}  // namespace korvel
