// The machinery behind record.hpp and validated.hpp: conversion of records, containers and
// leaf types to and from `Value`, and their display form.
#pragma once

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/open_enum.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/host/value.hpp"
#include "korvel/host/value_codec.hpp"

namespace korvel::host {

// How keys of a map that name no field of the record are treated.
enum class UnknownKeys {
  refuse,  // the build fails, naming the key
  drop,    // the key is ignored
};

// One failed field of a build: where ("providers.openai.timeout", "analyzers[2]"; empty for the
// value as a whole) and what ("must be >= 0").
struct FieldError {
  std::string path;
  std::string message;

  // "path: message", or the message alone for the value as a whole.
  std::string text() const;
  bool operator==(const FieldError&) const = default;
};

// A struct described with BOOST_DESCRIBE_STRUCT.
template <class T>
concept Record =
    std::is_class_v<T> && !std::is_union_v<T> && boost::describe::has_describe_members<T>::value;

namespace internal {

inline constexpr unsigned kFieldModifiers =
    boost::describe::mod_public | boost::describe::mod_inherited;

// The described fields of T, base fields first, each in declaration order.
template <class T>
using Fields = boost::describe::describe_members<T, kFieldModifiers>;

// The outside name of a field: a member named after a C++ keyword carries a trailing underscore
// (`concept_`, `default_`) that its key and display form leave out.
constexpr std::string_view field_key(std::string_view member_name) {
  return member_name.size() > 1 && member_name.back() == '_'
             ? member_name.substr(0, member_name.size() - 1)
             : member_name;
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsSmartPointer : std::false_type {};
template <class T>
struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct IsSmartPointer<std::unique_ptr<T, D>> : std::true_type {};

// A shared pointer to a record that is never changed through it: it stands for that record.
template <class T>
struct IsSharedRecord : std::false_type {};
template <class T>
struct IsSharedRecord<std::shared_ptr<const T>> : std::bool_constant<Record<T>> {};

// A map keyed by text (std::map, std::unordered_map, OrderedMap, ...).
template <class M>
concept TextKeyedMap = requires(M map, std::string key, typename M::mapped_type value) {
  requires std::same_as<typename M::key_type, std::string>;
  map.insert_or_assign(std::move(key), std::move(value));
  map.begin()->second;
};

template <class T>
concept HasCodec = requires {
  sizeof(ValueCodec<T>);
};

template <class T>
concept HasCodecRepr = requires(const T& value) {
  { ValueCodec<T>::repr(value) } -> std::convertible_to<std::string>;
};

template <class T>
concept HasFieldRules = requires {
  T::field_rules;
};

// Stands in for the rule of a record that declares none.
struct NoFieldRule {
  bool required = false;
  std::optional<double> ge, le, gt, lt;
  std::optional<std::size_t> min_items;
  void (*check)(const Value&) = nullptr;
};

template <class T>
concept HasSecretFields = requires {
  T::secret_fields;
};

// A record whose fields can hold secrets that `secret_fields` cannot name (the password inside a
// URL, a credential in a map of options) gives its own display form, those secrets hidden.
template <class T>
concept HasDisplayForm = requires(const T& value) {
  { T::display_form(value) } -> std::convertible_to<std::string>;
};

// Whether the record type `T` lists `key` among its `secret_fields`.
template <class T>
constexpr bool is_secret_field(std::string_view key) {
  if constexpr (HasSecretFields<T>) {
    for (std::string_view secret : T::secret_fields) {
      if (secret == key) return true;
    }
  }
  return false;
}

template <class T>
concept HasUnknownKeyPolicy = requires {
  { T::unknown_keys } -> std::convertible_to<UnknownKeys>;
};

// Where failures go while decoding: thrown at once (with their path) or collected.
class DecodeContext {
 public:
  // `unknown_keys`: one policy for every record of the call, or per record type when absent.
  DecodeContext(std::optional<UnknownKeys> unknown_keys, std::vector<FieldError>* collected)
      : unknown_keys_(unknown_keys), collected_(collected) {}

  template <class T>
  UnknownKeys unknown_keys_for() const {
    if (unknown_keys_) return *unknown_keys_;
    if constexpr (HasUnknownKeyPolicy<T>) return T::unknown_keys;
    return UnknownKeys::refuse;
  }

  // Records a failure at `path`; in throwing mode raises TypeError (kind mismatches) or
  // ValueError ("path: message").
  void fail(const std::string& path, std::string message, bool type_error);

  // Runs `convert`, turning the TypeError or ValueError it raises into a failure at `path`.
  template <class Convert>
  bool guard(const std::string& path, Convert&& convert) {
    try {
      convert();
      return true;
    } catch (const TypeError& e) {
      fail(path, e.message(), true);
    } catch (const ValueError& e) {
      fail(path, e.message(), false);
    }
    return false;
  }

 private:
  std::optional<UnknownKeys> unknown_keys_;
  std::vector<FieldError>* collected_;
};

std::string field_path(const std::string& path, std::string_view field);
std::string index_path(const std::string& path, std::size_t index);
// "expected dict, got list" for `value`.
std::string kind_mismatch(std::string_view expected, const Value& value);
// Checks `value` against the bounds; records "must be >= 1" and the like.
bool check_bounds(double value, const std::optional<double>& ge, const std::optional<double>& le,
                  const std::optional<double>& gt, const std::optional<double>& lt,
                  const std::string& path, DecodeContext& context);
std::string join_reprs(const std::vector<std::string>& parts, char open, char close);

template <class T>
constexpr bool is_number_field() {
  if constexpr (IsOptional<T>::value) {
    return is_number_field<typename T::value_type>();
  } else {
    return std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;
  }
}

template <class T>
std::optional<double> number_of(const T& member) {
  if constexpr (IsOptional<T>::value) {
    return member ? number_of(*member) : std::nullopt;
  } else {
    return static_cast<double>(member);
  }
}

template <class T>
constexpr bool is_sized_field() {
  if constexpr (IsOptional<T>::value) {
    return is_sized_field<typename T::value_type>();
  } else {
    return IsVector<T>::value || TextKeyedMap<T>;
  }
}

template <class T>
std::optional<std::size_t> item_count(const T& member) {
  if constexpr (IsOptional<T>::value) {
    return member ? item_count(*member) : std::nullopt;
  } else {
    return member.size();
  }
}

// Records "must have at least 1 item" and the like when `count` falls short.
bool check_min_items(std::size_t count, std::size_t min_items, const std::string& path,
                     DecodeContext& context);

// The rule T declares for `field`, or null.
template <class T>
const auto* field_rule(std::string_view field) {
  if constexpr (HasFieldRules<T>) {
    for (const auto& rule : T::field_rules) {
      if (rule.field == field) return &rule;
    }
    return static_cast<const std::remove_extent_t<decltype(T::field_rules)>*>(nullptr);
  } else {
    return static_cast<const NoFieldRule*>(nullptr);
  }
}

// True when every rule of T names a described field, bounds sit on numeric fields only and
// element counts on lists and maps only.
template <class T>
consteval bool field_rules_fit() {
  for (const auto& rule : T::field_rules) {
    bool fits = false;
    boost::mp11::mp_for_each<Fields<T>>([&](auto field) {
      using Field = std::remove_cvref_t<decltype(std::declval<T&>().*field.pointer)>;
      if (field_key(field.name) == rule.field) {
        fits = (is_number_field<Field>() || !(rule.ge || rule.le || rule.gt || rule.lt)) &&
               (is_sized_field<Field>() || !rule.min_items);
      }
    });
    if (!fits) return false;
  }
  return true;
}

template <class T>
bool decode(const Value& value, T& out, const std::string& path, DecodeContext& context);

// A codec that decodes with the caller's context (its unknown-key policy, its collected failures)
// instead of alone.
template <class T>
concept HasContextDecode = requires(const Value& value, T& out, const std::string& path,
                                    DecodeContext& context) {
  { ValueCodec<T>::decode(value, out, path, context) } -> std::same_as<bool>;
};

template <Record T>
bool decode_record(const Value& value, T& out, const std::string& path, DecodeContext& context) {
  if (!value.is_object()) {
    context.fail(path, kind_mismatch("dict", value), true);
    return false;
  }
  if constexpr (HasFieldRules<T>) {
    static_assert(field_rules_fit<T>(),
                  "field_rules name a field that is not described, put bounds on a field "
                  "that is not a number, or an element count on one that is no list or map");
  }
  bool ok = true;
  boost::mp11::mp_for_each<Fields<T>>([&](auto field) {
    auto& member = out.*field.pointer;
    const std::string_view key = field_key(field.name);
    std::string member_path = field_path(path, key);
    const Value* given = find_key(value, key);
    const auto* rule = field_rule<T>(key);
    if (!given) {
      if (rule && rule->required) {
        context.fail(member_path, "field required", false);
        ok = false;
      }
      return;
    }
    if (!decode(*given, member, member_path, context)) {
      ok = false;
      return;
    }
    if (!rule) return;
    using Member = std::remove_cvref_t<decltype(member)>;
    bool fits = true;
    if constexpr (is_number_field<Member>()) {
      if (auto number = number_of(member)) {
        fits = check_bounds(*number, rule->ge, rule->le, rule->gt, rule->lt, member_path, context);
      }
    }
    if constexpr (is_sized_field<Member>()) {
      if (auto count = item_count(member); count && rule->min_items) {
        fits = check_min_items(*count, *rule->min_items, member_path, context) && fits;
      }
    }
    // A check sees only a value its field has accepted.
    if (fits && rule->check) fits = context.guard(member_path, [&] { rule->check(*given); });
    ok = fits && ok;
  });
  if (context.unknown_keys_for<T>() == UnknownKeys::refuse) {
    for (const auto& item : value.items()) {
      bool known = false;
      boost::mp11::mp_for_each<Fields<T>>(
          [&](auto field) { known = known || item.key() == field_key(field.name); });
      if (!known) {
        context.fail(field_path(path, item.key()),
                     fmt::format("unknown field of {}", type_ref<T>().name()), false);
        ok = false;
      }
    }
  }
  return ok;
}

template <class T>
bool decode(const Value& value, T& out, const std::string& path, DecodeContext& context) {
  if constexpr (std::is_same_v<T, Value>) {
    // A `Value` field whose default is a map is a map-typed field: it takes only a map.
    if (out.is_object() && !value.is_object()) {
      context.fail(path, kind_mismatch("dict", value), true);
      return false;
    }
    out = value;
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (value.is_null()) {
      out.reset();
      return true;
    }
    return decode(value, out.emplace(), path, context);
  } else if constexpr (Record<T>) {
    return decode_record(value, out, path, context);
  } else if constexpr (IsSharedRecord<T>::value) {
    if (value.is_null()) {
      out.reset();
      return true;
    }
    auto decoded = std::make_shared<std::remove_const_t<typename T::element_type>>();
    if (!decode_record(value, *decoded, path, context)) return false;
    out = std::move(decoded);
    return true;
  } else if constexpr (IsVector<T>::value) {
    if (!value.is_array()) {
      context.fail(path, kind_mismatch("list", value), true);
      return false;
    }
    out.clear();
    bool ok = true;
    for (std::size_t i = 0; i < value.size(); ++i) {
      ok = decode(value[i], out.emplace_back(), index_path(path, i), context) && ok;
    }
    return ok;
  } else if constexpr (TextKeyedMap<T>) {
    if (!value.is_object()) {
      context.fail(path, kind_mismatch("dict", value), true);
      return false;
    }
    out.clear();
    bool ok = true;
    for (const auto& [key, item] : value.items()) {
      typename T::mapped_type decoded{};
      if (decode(item, decoded, field_path(path, key), context)) {
        out.insert_or_assign(key, std::move(decoded));
      } else {
        ok = false;
      }
    }
    return ok;
  } else if constexpr (HasContextDecode<T>) {
    return ValueCodec<T>::decode(value, out, path, context);
  } else {
    static_assert(HasCodec<T>, "no ValueCodec for this field type");
    return context.guard(path, [&] { out = ValueCodec<T>::from_value(value); });
  }
}

template <class T>
Value encode(const T& value) {
  if constexpr (std::is_same_v<T, Value>) {
    return value;
  } else if constexpr (IsOptional<T>::value) {
    return value ? encode(*value) : Value();
  } else if constexpr (IsSharedRecord<T>::value) {
    return value ? encode(*value) : Value();
  } else if constexpr (Record<T>) {
    Value out = Value::object();
    // Room for every field first: a map's entries cannot move (their keys are const), so growing
    // it would copy each one already in, deeply.
    out.get_ref<Value::object_t&>().reserve(boost::mp11::mp_size<Fields<T>>::value);
    boost::mp11::mp_for_each<Fields<T>>([&](auto field) {
      out[std::string(field_key(field.name))] = encode(value.*field.pointer);
    });
    return out;
  } else if constexpr (IsVector<T>::value) {
    Value out = Value::array();
    for (const auto& item : value) out.push_back(encode(item));
    return out;
  } else if constexpr (TextKeyedMap<T>) {
    Value out = Value::object();
    auto& entries = out.get_ref<Value::object_t&>();
    entries.reserve(value.size());
    // The keys are distinct already: appending skips the map's linear look-up per key.
    for (const auto& entry : value) entries.emplace_back(entry.first, encode(entry.second));
    return out;
  } else {
    static_assert(HasCodec<T>, "no ValueCodec for this field type");
    return ValueCodec<T>::to_value(value);
  }
}

// Equality field by field, with maps inside `Value`s compared as dicts (`value_equal`).
template <class T>
bool equal(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, Value>) {
    return value_equal(a, b);
  } else if constexpr (IsOptional<T>::value) {
    return a.has_value() == b.has_value() && (!a || equal(*a, *b));
  } else if constexpr (IsSharedRecord<T>::value) {
    return a == b || (a && b && equal(*a, *b));
  } else if constexpr (Record<T>) {
    bool same = true;
    boost::mp11::mp_for_each<Fields<T>>(
        [&](auto field) { same = same && equal(a.*field.pointer, b.*field.pointer); });
    return same;
  } else if constexpr (IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!equal(a[i], b[i])) return false;
    }
    return true;
  } else if constexpr (TextKeyedMap<T>) {
    if (a.size() != b.size()) return false;
    for (const auto& entry : a) {
      const auto other = b.find(entry.first);
      if (other == b.end() || !equal(entry.second, other->second)) return false;
    }
    return true;
  } else {
    return a == b;
  }
}

// A secret field's display form: an unset or empty value shows as such, any other as '***'.
template <class T>
std::string display_masked(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? display_masked(*value) : "None";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value.empty() ? "''" : "'***'";
  } else {
    return "'***'";
  }
}

template <class T>
std::string display(const T& value) {
  if constexpr (std::is_same_v<T, Value>) {
    return repr(value);
  } else if constexpr (IsOptional<T>::value) {
    return value ? display(*value) : "None";
  } else if constexpr (IsSmartPointer<T>::value) {
    if (!value) return "None";
    if constexpr (Record<std::remove_const_t<typename T::element_type>>) return display(*value);
    return fmt::format("<{} object>", type_ref_of(*value).name());
  } else if constexpr (Record<T> && HasDisplayForm<T>) {
    return T::display_form(value);
  } else if constexpr (Record<T>) {
    std::string out(type_ref<T>().name());
    out += '(';
    bool first = true;
    boost::mp11::mp_for_each<Fields<T>>([&](auto field) {
      if (!first) out += ", ";
      first = false;
      out += field_key(field.name);
      out += '=';
      out += is_secret_field<T>(field_key(field.name)) ? display_masked(value.*field.pointer)
                                                       : display(value.*field.pointer);
    });
    out += ')';
    return out;
  } else if constexpr (IsVector<T>::value) {
    std::vector<std::string> parts;
    for (const auto& item : value) parts.push_back(display(item));
    return join_reprs(parts, '[', ']');
  } else if constexpr (TextKeyedMap<T>) {
    std::vector<std::string> parts;
    for (const auto& entry : value) {
      parts.push_back(repr_string(entry.first) + ": " + display(entry.second));
    }
    return join_reprs(parts, '{', '}');
  } else if constexpr (HasCodecRepr<T>) {
    return ValueCodec<T>::repr(value);
  } else {
    static_assert(HasCodec<T>, "no ValueCodec for this field type");
    return repr(ValueCodec<T>::to_value(value));
  }
}

}  // namespace internal

// Leaf codecs for the host's own kinds. Kind mismatches raise TypeError ("expected int, got
// str"); integers out of the target's range raise ValueError. An integer is accepted where a
// float is declared; text is never read as a number, and bool and numbers never stand for
// each other.
template <>
struct ValueCodec<bool> {
  static Value to_value(bool value) { return value; }
  static bool from_value(const Value& value) { return as_bool(value); }
};

template <>
struct ValueCodec<std::string> {
  static Value to_value(const std::string& value) { return value; }
  static std::string from_value(const Value& value) { return as_string(value); }
  static std::string repr(const std::string& value) { return repr_string(value); }
};

namespace internal {
[[noreturn]] void throw_out_of_range(const Value& value, std::string low, std::string high);
}  // namespace internal

template <std::integral T>
requires(!std::is_same_v<T, bool>) struct ValueCodec<T> {
  static Value to_value(T value) { return value; }
  static T from_value(const Value& value) {
    if (is_int(value) && value.is_number_unsigned()) {
      auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        out_of_range(value);
      }
      return static_cast<T>(number);
    }
    std::int64_t number = as_int(value);
    if (!std::in_range<T>(number)) {
      out_of_range(value);
    }
    return static_cast<T>(number);
  }

 private:
  [[noreturn]] static void out_of_range(const Value& value) {
    internal::throw_out_of_range(value, std::to_string(std::numeric_limits<T>::min()),
                                 std::to_string(std::numeric_limits<T>::max()));
  }
};

template <std::floating_point T>
struct ValueCodec<T> {
  static Value to_value(T value) { return static_cast<double>(value); }
  static T from_value(const Value& value) { return static_cast<T>(as_float(value)); }
  static std::string repr(T value) { return repr_float(static_cast<double>(value)); }
};

// A closed enumeration travels as its text value (an integer enumeration as its number).
template <DescribedEnum E>
struct ValueCodec<E> {
  static Value to_value(E value) {
    if constexpr (IntegerEnum<E>) {
      return static_cast<std::int64_t>(value);
    } else {
      return to_string(value);
    }
  }
  static E from_value(const Value& value) {
    if constexpr (IntegerEnum<E>) {
      return from_integer<E>(as_int(value));
    } else {
      return parse<E>(as_string(value));
    }
  }
  static std::string repr(E value) { return enum_repr(value); }
};

// An open enumeration travels as its text.
template <OpenEnumeration T>
struct ValueCodec<T> {
  static Value to_value(const T& value) { return value.value(); }
  static T from_value(const Value& value) { return T(as_string(value)); }
  static std::string repr(const T& value) { return repr_string(value.value()); }
};

}  // namespace korvel::host
