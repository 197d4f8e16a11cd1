// Readers shared by the map forms (`from_dict`) of the memory records.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/value.hpp"

namespace korvel::memory::internal {

// The member whose text `value` is; ValueError for any other value, null and non-text included.
template <host::DescribedEnum E>
E read_member(const Value& value) {
  if (!value.is_string()) {
    throw ValueError(
        fmt::format("{} is not a valid {}", host::repr(value), host::type_ref<E>().name()));
  }
  return host::parse<E>(value.get_ref<const std::string&>());
}

// The value under `key` converted to T, or `fallback` when the key is missing.
template <class T>
T read_or(const Value& data, std::string_view key, T fallback) {
  const Value* value = host::find_key(data, key);
  return value == nullptr ? std::move(fallback) : host::from_value<T>(*value);
}

}  // namespace korvel::memory::internal
