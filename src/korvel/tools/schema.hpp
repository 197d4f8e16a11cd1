// The JSON input schema of a typed function, derived from a small tree of type descriptors.
//
// Supported declared types: text, integer, floating-point number, boolean, list (of X), map (of
// anything), and X-or-none; anything else is refused with `ToolSchemaError` when the tool is
// made, so a tool with an unusable schema never exists. `describe_type<T>()` gives the tree of a
// C++ type (std::string, integers, float/double, bool, std::vector<X>, text-keyed maps,
// std::optional<X>, std::variant<...> as a union with std::monostate as none).
//
//   build_input_schema({{.name = "a", .type = describe_type<std::string>()},
//                       {.name = "b", .type = describe_type<int>(), .default_ = 3}});
//   // {"type": "object", "properties": {"a": {"type": "string"},
//   //   "b": {"type": "integer", "default": 3}}, "required": ["a"]}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/host/value.hpp"

namespace korvel::tools {

// A function cannot become a tool; a kind of TypeError.
KORVEL_DECLARE_ERROR(ToolSchemaError, TypeError);

// One declared type: a plain type, a generic form with type arguments, or anything else.
struct TypeDescriptor {
  enum class Kind { STRING, INTEGER, NUMBER, BOOLEAN, LIST, MAP, UNION, NONE, OTHER };
  Kind kind = Kind::OTHER;
  // LIST: the element type, when given; UNION: the members.
  std::vector<TypeDescriptor> args{};
  // How the type reads in the unsupported-annotation message.
  std::string printable{};
};

// One declared parameter of a function.
struct ParameterInfo {
  enum class Kind { ORDINARY, VAR_POSITIONAL, VAR_NAMED };
  std::string name{};
  Kind kind = Kind::ORDINARY;
  // Absent when the parameter declares no type.
  std::optional<TypeDescriptor> type{};
  // Absent when the parameter has no default; a null Value is a default of none.
  std::optional<Value> default_{};
};

// The schema fragment of `type` for the parameter `param` (named in messages). Raises
// ToolSchemaError for unions other than X-or-none and for types outside the vocabulary.
Value annotation_to_schema(const TypeDescriptor& type, const std::string& param);

// {"type": "object", "properties": {...}, "required": [...]} for `params` in order; "required"
// lists the parameters without default and is left out when empty. The first unusable parameter
// raises ToolSchemaError (variadic, then missing type, then unsupported type).
Value build_input_schema(const std::vector<ParameterInfo>& params);

namespace internal {
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_text_map : std::false_type {};
template <class V, class... R>
struct is_text_map<std::map<std::string, V, R...>> : std::true_type {};
template <class V, class... R>
struct is_text_map<std::unordered_map<std::string, V, R...>> : std::true_type {};
template <class V>
struct is_text_map<host::OrderedMap<std::string, V>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};
}  // namespace internal

// The descriptor tree of the C++ type `T`.
template <class T>
TypeDescriptor describe_type() {
  using K = TypeDescriptor::Kind;
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::string>) {
    return {.kind = K::STRING, .printable = "str"};
  } else if constexpr (std::is_same_v<U, bool>) {
    return {.kind = K::BOOLEAN, .printable = "bool"};
  } else if constexpr (std::is_integral_v<U>) {
    return {.kind = K::INTEGER, .printable = "int"};
  } else if constexpr (std::is_floating_point_v<U>) {
    return {.kind = K::NUMBER, .printable = "float"};
  } else if constexpr (internal::is_vector<U>::value) {
    return {
        .kind = K::LIST, .args = {describe_type<typename U::value_type>()}, .printable = "list"};
  } else if constexpr (internal::is_text_map<U>::value) {
    return {.kind = K::MAP, .printable = "dict"};
  } else if constexpr (internal::is_optional<U>::value) {
    return {.kind = K::UNION,
            .args = {describe_type<typename U::value_type>(), describe_type<std::monostate>()},
            .printable = "Optional"};
  } else if constexpr (internal::is_variant<U>::value) {
    return []<class... M>(std::variant<M...>*) {
      return TypeDescriptor{
          .kind = K::UNION, .args = {describe_type<M>()...}, .printable = "Union"};
    }(static_cast<U*>(nullptr));
  } else if constexpr (std::is_same_v<U, std::monostate> || std::is_same_v<U, std::nullptr_t>) {
    return {.kind = K::NONE, .printable = "None"};
  } else {
    return {.kind = K::OTHER, .printable = std::string(host::type_ref<U>().name())};
  }
}

}  // namespace korvel::tools
