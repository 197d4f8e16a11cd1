// Records: plain structs with a display form and conversion to and from `Value`.
//
// A record is a struct with public fields in declared order, each with a default member
// initialiser (at least `{}`, so designated initialisers may leave any field out without a
// missing-initialiser warning), `bool operator==(const T&) const = default;` — or, for a record
// holding `Value`s, KORVEL_RECORD_EQUALITY(T) after its description, so maps compare as dicts —
// described with BOOST_DESCRIBE_STRUCT (at namespace scope, after the struct). The generic helpers
// here give it
//   - its display form `Type(field=value, ...)`, each value in display form (`repr_of`);
//   - `to_value`: a `Value` map with one entry per field in declared order;
//   - `from_value<T>`: a record built from a `Value` map, absent fields keeping their defaults.
// Field types: bool, integers, floats, std::string, `Value`, closed and open enumerations, other
// records, std::optional (absent = None/null), std::vector, text-keyed maps (std::map,
// OrderedMap, ...), and any type with a `ValueCodec` specialisation. A `Value` field whose
// default is a map (`Value metadata = Value::object();`) is a map-typed field: building from a
// `Value` refuses anything but a map there (TypeError "expected dict, got str"). Smart pointers to
// live objects may be fields too; they take part in the display form only (`<Provider object>`).
// A `std::shared_ptr<const R>` of a record type R stands for the record it shares (null: None) in
// every one of these: display, `to_value`, `from_value` and equality. A
// record's bare type name is `type_ref<T>().name()`. A record that holds credentials names those
// fields in `static constexpr std::string_view secret_fields[] = {"api_key"};`: its display form
// then shows them as '***' (unset and empty values as they are); `to_value` keeps them. One whose
// secrets no field name tells (a URL's password, a key in a map of options) declares its own
// display form, `static std::string display_form(const T&);`, which every text form uses.
//
//   struct Message {
//     Role role = Role::USER;
//     std::string content{};
//     std::optional<std::string> name{};
//     bool operator==(const Message&) const = default;
//   };
//   BOOST_DESCRIBE_STRUCT(Message, (), (role, content, name))
//
//   Message m{.content = "hi"};
//   record_repr(m);    // Message(role=<Role.USER: 'user'>, content='hi', name=None)
//   to_value(m);       // {"role": "user", "content": "hi", "name": null}
//   from_value<Message>(Value{{"content", "yo"}});  // role USER, name unset
//   from_value<Message>(Value{{"x", 1}});  // ValueError "x: unknown field of Message"
//   from_value<Message>(Value{{"x", 1}}, UnknownKeys::drop);  // x ignored
#pragma once

#include <fmt/format.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/host/internal/record_codec.hpp"

namespace korvel::host {

// The display form of any value a record field may hold: `'text'`, `1.0`, `True`, `None`,
// `[1, 2]`, `{'k': 1}`, `<Role.USER: 'user'>`, `Inner(a=1)`.
template <class T>
std::string repr_of(const T& value) {
  return internal::display(value);
}

// The display form of a record: `Type(field=value, ...)` in declared order.
template <Record T>
std::string record_repr(const T& record) {
  return internal::display(record);
}

// The `Value` form: a record becomes a map in declared field order (nested records as maps),
// enumerations their text (or number), optionals null when empty, vectors lists, maps maps.
template <class T>
Value to_value(const T& value) {
  return internal::encode(value);
}

// Builds a T from its `Value` form. Absent fields keep their defaults. Keys that name no field
// are refused (ValueError) or dropped as `unknown_keys` says, at every depth; without it, as each
// record type declares (`static constexpr UnknownKeys unknown_keys`, see validated.hpp), and
// refused where a type declares nothing. Integers are accepted for floats; nothing else changes
// kind. Raises TypeError for a value of the wrong kind and ValueError for a wrong value (an
// unknown enumeration text, an integer out of range, a declared bound or requirement), at the
// first failure, with the failing field's path: "logging.level: expected str, got int".
template <class T>
T from_value(const Value& value, std::optional<UnknownKeys> unknown_keys = std::nullopt) {
  static_assert(std::is_default_constructible_v<T>, "from_value needs a default-constructible T");
  internal::DecodeContext context(unknown_keys, nullptr);
  T out{};
  internal::decode(value, out, std::string(), context);
  return out;
}

// Decodes `value` into `out` as part of the build `context` belongs to, `path` naming where it
// sits ("content[2]"): what a `ValueCodec<T>::decode` calls for the records or lists it holds.
// Returns false after reporting a failure through `context`.
template <class T>
bool decode_into(const Value& value, T& out, const std::string& path, DecodeContext& context) {
  return internal::decode(value, out, path, context);
}

// True when every field of `a` equals that of `b`, as the host compares values: maps inside
// `Value` fields (and in lists, optionals and maps of them, at any depth) compare as dicts do,
// without regard to key order and with `1 == 1.0` (see `value_equal`); other fields with `==`.
template <Record T>
bool record_equal(const T& a, const T& b) {
  return internal::equal(a, b);
}

// The field names of a record type in declared order (base fields first).
template <Record T>
std::vector<std::string_view> field_names() {
  std::vector<std::string_view> names;
  boost::mp11::mp_for_each<internal::Fields<T>>(
      [&](auto field) { names.push_back(internal::field_key(field.name)); });
  return names;
}

}  // namespace korvel::host

// Defines `==` (and so `!=`) for the record `Type` through `record_equal`. A record holding
// `Value`s uses it in place of a defaulted `operator==`, whose raw `Value` comparison would tell
// {"a": 1, "b": 2} from {"b": 2, "a": 1}. Place it after BOOST_DESCRIBE_STRUCT, in the record's
// namespace:
//   struct Event { std::string name{}; Value data = Value::object(); };
//   BOOST_DESCRIBE_STRUCT(Event, (), (name, data))
//   KORVEL_RECORD_EQUALITY(Event)
#define KORVEL_RECORD_EQUALITY(Type)                                      \
  [[maybe_unused]] inline bool operator==(const Type& a, const Type& b) { \
    return ::korvel::host::record_equal(a, b);                            \
  }

namespace korvel::host {

namespace operators {
// Stream output for records (their display form). Bring it into a namespace that declares records
// with `using korvel::host::operators::operator<<;` (GoogleTest then prints records readably).
template <Record T>
std::ostream& operator<<(std::ostream& out, const T& record) {
  return out << record_repr(record);
}
}  // namespace operators

}  // namespace korvel::host

// fmt formats a record as its display form.
template <korvel::host::Record T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
  auto format(const T& record, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(korvel::host::record_repr(record), ctx);
  }
};

namespace korvel {
using host::decode_into;
using host::DecodeContext;
using host::from_value;
using host::record_equal;
using host::record_repr;
using host::repr_of;
using host::to_value;
using host::UnknownKeys;
}  // namespace korvel
