// How the container builds an implementation class, registered once per (service, implementation)
// pair so that a class known only as a `TypeRef` (a service marked with `provides` and found by the
// package scanner) can still be constructed.
//
// An implementation is built from a `Resolver` when it has a constructor taking one (that is where
// it asks for its dependencies), otherwise with its default constructor.
//
//   KORVEL_ON_LOAD { korvel::core::register_constructor<Database, SqliteDatabase>(); }
//   container.register_(type_ref<Database>(), type_ref<SqliteDatabase>(), "scoped");
#pragma once

#include <any>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>

#include "korvel/host/type_ref.hpp"

namespace korvel::core {

class Resolver;

// Builds one implementation and presents it as its service type.
struct ServiceConstructor {
  // A new instance of the implementation (as shared void: the scope cache keeps it so).
  std::function<std::shared_ptr<void>(Resolver&)> construct;
  // The built instance as `std::shared_ptr<Service>` inside a `std::any`.
  std::function<std::any(const std::shared_ptr<void>&)> as_service;
};

template <class Impl>
concept InjectedByResolver = std::constructible_from<Impl, Resolver&>;

// The constructor record of `Impl` serving as `Service`.
template <class Service, class Impl>
requires std::derived_from<Impl, Service> &&
    (InjectedByResolver<Impl> || std::default_initializable<Impl>)ServiceConstructor
    constructor_of() {
  return ServiceConstructor{
      .construct = [](Resolver& resolver) -> std::shared_ptr<void> {
        if constexpr (InjectedByResolver<Impl>) {
          return std::make_shared<Impl>(resolver);
        } else {
          return std::make_shared<Impl>();
        }
      },
      .as_service = [](const std::shared_ptr<void>& built) -> std::any {
        return std::shared_ptr<Service>(std::static_pointer_cast<Impl>(built));
      }};
}

// Process-wide table of constructors by (service type, implementation). Thread-safe.
void register_constructor(host::TypeRef service_type, host::TypeRef implementation,
                          ServiceConstructor constructor);
std::optional<ServiceConstructor> find_constructor(host::TypeRef service_type,
                                                   host::TypeRef implementation);

template <class Service, class Impl>
void register_constructor() {
  register_constructor(host::type_ref<Service>(), host::type_ref<Impl>(),
                       constructor_of<Service, Impl>());
}

}  // namespace korvel::core
