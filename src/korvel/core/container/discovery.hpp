// The package scanner: imports a package and every module below it, so that the markers in those
// modules run, then reads the process-wide marker stores; and registers every marked service into
// a container.
//
//   std::optional<ScanResult> found = korvel::core::scan_package("acme.services");
//   if (found) found->services.size();  // every service marked so far in the process
//   korvel::core::scan_and_register(container, {"acme.services", "acme.billing"});
//
// A marked implementation is constructed through the constructor registered for its pair
// (constructors.hpp): mark it with KORVEL_PROVIDES, which does both.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvel/core/container/constructors.hpp"
#include "korvel/core/decorators.hpp"

namespace korvel::core {

class Container;

// The five marker stores as read after a scan (whole stores: marks of every module loaded so far).
struct ScanResult {
  host::OrderedMap<host::TypeRef, ServiceRecord, host::TypeRefHash> services;
  host::OrderedMap<host::TypeRef, PluginRecord, host::TypeRefHash> plugins;
  host::OrderedMap<host::TypeRef, MiddlewareRecord, host::TypeRefHash> middleware;
  host::OrderedMap<FunctionRef, CommandRecord, FunctionRefHash> commands;
  host::OrderedMap<std::string, FunctionRef> event_handlers;
};

// Imports `package_name` and, when it is a package, every module below it (a module that raises
// ImportError is skipped; any other error propagates). Null when the package itself cannot be
// imported.
std::optional<ScanResult> scan_package(const std::string& package_name);

// Scans each package in order and registers every marked service whose service name the
// container does not hold as a registered class (first mark in store order wins). Errors of
// `register_` (DuplicateServiceError for a name held by a factory) propagate at once.
void scan_and_register(Container& container, const std::vector<std::string>& package_names);

}  // namespace korvel::core

// Marks `Impl` as the implementation of `Service` with `lifetime` and registers its constructor,
// at load time: KORVEL_PROVIDES(Database, SqliteDatabase, "scoped");
#define KORVEL_PROVIDES(Service, Impl, lifetime)                                \
  KORVEL_ON_LOAD {                                                              \
    ::korvel::core::register_constructor<Service, Impl>();                      \
    (void)::korvel::core::provides(::korvel::host::type_ref<Service>(),         \
                                   lifetime)(::korvel::host::type_ref<Impl>()); \
  }
