// The declared keys of a configuration record, read from its description, so that every section
// and entry is checked against the fields its record really has. Not part of the interface.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/mp11/algorithm.hpp>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/type_ref.hpp"

namespace korvel::config::internal {

// A record's type name and fields, with the shapes of the fields that hold a record of their own
// (`records`) or named records, a map from entry name to record (`entries`). Fields holding
// anything else, free option maps among them, are leaves.
struct RecordShape {
  std::string_view type_name{};
  std::vector<std::string_view> fields{};
  std::vector<std::pair<std::string_view, RecordShape>> records{};
  std::vector<std::pair<std::string_view, RecordShape>> entries{};
};

template <class T>
struct NamedRecords : std::false_type {};
template <host::Record R>
struct NamedRecords<host::OrderedMap<std::string, R>> : std::true_type {
  using record = R;
};

template <host::Record T>
RecordShape shape_of() {
  RecordShape shape{.type_name = host::type_ref<T>().name(), .fields = host::field_names<T>()};
  boost::mp11::mp_for_each<host::internal::Fields<T>>([&](auto field) {
    using Field = std::remove_cvref_t<decltype(std::declval<T&>().*field.pointer)>;
    const std::string_view name = host::internal::field_key(field.name);
    if constexpr (host::Record<Field>) {
      shape.records.emplace_back(name, shape_of<Field>());
    } else if constexpr (NamedRecords<Field>::value) {
      shape.entries.emplace_back(name, shape_of<typename NamedRecords<Field>::record>());
    }
  });
  return shape;
}

}  // namespace korvel::config::internal
