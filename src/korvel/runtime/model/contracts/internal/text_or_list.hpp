// Value form of fields that hold nothing, one text, or a list (message content, request input).
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"

namespace korvel::runtime::model::contracts::internal {

// Null, one text, or a list of `Item`.
template <class Item>
using TextOrList = std::variant<std::nullptr_t, std::string, std::vector<Item>>;

}  // namespace korvel::runtime::model::contracts::internal

namespace korvel::host {

// null <-> nullptr, a string <-> the text, a list <-> the items.
template <class Item>
struct ValueCodec<runtime::model::contracts::internal::TextOrList<Item>> {
  using Field = runtime::model::contracts::internal::TextOrList<Item>;

  static Value to_value(const Field& field) {
    if (const auto* text = std::get_if<std::string>(&field)) return *text;
    if (const auto* items = std::get_if<std::vector<Item>>(&field)) return host::to_value(*items);
    return nullptr;
  }
  static Field from_value(const Value& value) {
    if (value.is_null()) return nullptr;
    if (value.is_string()) return value.template get<std::string>();
    if (value.is_array()) return host::from_value<std::vector<Item>>(value);
    throw TypeError("expected str, list or None, got " + std::string(type_name(value)));
  }
  // Inside a record build the items decode with the caller's policy, each failure reported.
  static bool decode(const Value& value, Field& out, const std::string& path,
                     DecodeContext& context) {
    if (value.is_array()) {
      return host::decode_into(value, out.template emplace<std::vector<Item>>(), path, context);
    }
    return context.guard(path, [&] { out = from_value(value); });
  }
  static std::string repr(const Field& field) {
    if (const auto* text = std::get_if<std::string>(&field)) return repr_string(*text);
    if (const auto* items = std::get_if<std::vector<Item>>(&field)) return repr_of(*items);
    return "None";
  }
};

}  // namespace korvel::host
