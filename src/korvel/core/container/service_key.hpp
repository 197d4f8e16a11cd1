// The name a service type is registered and resolved under.
//
// By default a service type is keyed by its bare class name, so two classes of one name in
// different namespaces are one service. An interface that shares its bare name with another one
// declares its own key as a static member, which keeps the two apart:
//
//   struct Database { virtual ~Database() = default; };
//   namespace audit {
//   struct Database { static constexpr std::string_view service_key = "audit.Database"; };
//   }
//   korvel::core::service_key<Database>();         // "Database"
//   korvel::core::service_key<audit::Database>();  // "audit.Database"
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "korvel/host/type_ref.hpp"

namespace korvel::core {

template <class T>
concept DeclaresServiceKey = requires {
  { T::service_key } -> std::convertible_to<std::string_view>;
};

// The registry key of `T`: its declared `service_key`, else its bare class name.
template <class T>
std::string service_key() {
  if constexpr (DeclaresServiceKey<T>) {
    return std::string(std::string_view(T::service_key));
  } else {
    return std::string(host::type_ref<T>().name());
  }
}

}  // namespace korvel::core
