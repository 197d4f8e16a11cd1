// Sets of texts as record fields: a `std::set<std::string>` field travels as a list of its
// texts in code-point order, is built from a list of texts (repeats merge), and shows as a
// Python set does.
//
//   struct Group {
//     std::set<std::string> members{};
//     bool operator==(const Group&) const = default;
//   };
//   BOOST_DESCRIBE_STRUCT(Group, (), (members))
//
//   record_repr(Group{.members = {"b", "a"}});  // Group(members={'a', 'b'})
//   record_repr(Group{});                       // Group(members=set())
//   to_value(Group{.members = {"b", "a"}});     // {"members": ["a", "b"]}
#pragma once

#include <set>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"

namespace korvel::host {

template <>
struct ValueCodec<std::set<std::string>> {
  static Value to_value(const std::set<std::string>& value) {
    Value out = Value::array();
    for (const std::string& item : value) out.push_back(item);
    return out;
  }
  // TypeError for anything but a list of texts.
  static std::set<std::string> from_value(const Value& value) {
    if (!value.is_array()) throw TypeError(internal::kind_mismatch("list", value));
    std::set<std::string> out;
    for (const Value& item : value) out.insert(as_string(item));
    return out;
  }
  static std::string repr(const std::set<std::string>& value) {
    if (value.empty()) return "set()";
    std::vector<std::string> parts;
    for (const std::string& item : value) parts.push_back(repr_string(item));
    return internal::join_reprs(parts, '{', '}');
  }
};

}  // namespace korvel::host
