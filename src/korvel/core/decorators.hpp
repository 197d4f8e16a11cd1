// Metadata markers for services, plugins, event handlers, middleware and commands.
//
// Application code marks a class or function where it is defined; each marker records one entry
// in a process-wide store and hands back what it was given, unchanged. Classes are keys by
// `TypeRef`; functions are shared callables (`std::shared_ptr<F>`), keyed by identity. The
// package scanner reads the stores to register the marked services; hosts may read them too.
//
//   KORVEL_MARK(provides(type_ref<Database>(), "scoped"), type_ref<SqliteDatabase>());
//   KORVEL_MARK(plugin, type_ref<AuditPlugin>());
//   auto on_start = std::make_shared<std::function<void(const Event&)>>(record_start);
//   onevent("engine.started")(on_start);
//
//   get_service_metadata(type_ref<SqliteDatabase>())->lifetime;  // "scoped"
//   reset();                                                      // empties every store
//
// Markers apply in two steps, as a factory and the marker it returns: the factory records and
// checks nothing; applying the marker does both (`provides` checks the lifetime then). Replacing
// an entry keeps its key's first position. Nothing here takes a lock: mark at load time or on
// the loop thread.
#pragma once

#include <any>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/host/imports.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/host/value.hpp"

namespace korvel::core {

// A marked function: a shared callable, whose identity (its address) is its key. Keeps the
// callable alive; `get<F>()` gives it back as it was marked.
class FunctionRef {
 public:
  template <typename F>
  FunctionRef(std::shared_ptr<F> function)  // NOLINT(google-explicit-constructor)
      : address_(function.get()), function_(std::move(function)) {}

  // The function as `std::shared_ptr<F>`; nullptr when it was marked as another type.
  template <typename F>
  std::shared_ptr<F> get() const {
    const auto* typed = std::any_cast<std::shared_ptr<F>>(&function_);
    return typed ? *typed : nullptr;
  }

  const void* address() const noexcept { return address_; }
  friend bool operator==(const FunctionRef& a, const FunctionRef& b) noexcept {
    return a.address_ == b.address_;
  }

 private:
  const void* address_;
  std::any function_;
};

}  // namespace korvel::core

namespace korvel::core {
// Hashes a ref by the function's address, for tables keyed by refs.
struct FunctionRefHash {
  std::size_t operator()(const FunctionRef& ref) const noexcept {
    return host::KeyHash<const void*>()(ref.address());
  }
};
}  // namespace korvel::core

template <>
struct std::hash<korvel::core::FunctionRef> : korvel::core::FunctionRefHash {};

namespace korvel::core {

// The lifetimes a service may be marked with, in this order.
inline constexpr std::array<std::string_view, 3> kValidLifetimes = {"singleton", "scoped",
                                                                    "transient"};

// What `provides` records for a class.
struct ServiceMetadata {
  host::TypeRef service_type;
  std::string lifetime;
  host::TypeRef implementation;
};

// What `plugin` (is_config false, no schema, defaults null) or `pluginconfig` (is_config true,
// its schema, defaults a map) records for a class.
struct PluginMetadata {
  std::string name{};
  bool is_config = false;
  std::optional<host::TypeRef> schema{};
  Value defaults{};
};

// What `middleware` records for a class.
struct MiddlewareMetadata {
  std::string name;
};

// What `command` records for a function.
struct CommandMetadata {
  std::string name;
};

// Records are shared: a record reached through a getter or a listing is the stored one, so a
// change made through it shows in the store.
using ServiceRecord = std::shared_ptr<ServiceMetadata>;
using PluginRecord = std::shared_ptr<PluginMetadata>;
using MiddlewareRecord = std::shared_ptr<MiddlewareMetadata>;
using CommandRecord = std::shared_ptr<CommandMetadata>;

// --- Markers ----------------------------------------------------------------------------------

// Marks a class as the implementation of `service_type` with `lifetime`.
class ServiceMarker {
 public:
  ServiceMarker(host::TypeRef service_type, std::string lifetime)
      : service_type_(service_type), lifetime_(std::move(lifetime)) {}
  // Records {service_type, lifetime, cls} for `cls`, replacing an earlier record, and returns
  // `cls`. Raises ValueError "Invalid lifetime 'x'. Must be one of ('singleton', 'scoped',
  // 'transient')" for any other lifetime (compared exactly), recording nothing.
  host::TypeRef operator()(host::TypeRef cls) const;

 private:
  host::TypeRef service_type_;
  std::string lifetime_;
};

// The marker for an implementation of `service_type`; the lifetime is checked when applied.
ServiceMarker provides(host::TypeRef service_type, std::string lifetime = "singleton");

// Marks `cls` as a plugin named after its bare class name, replacing an earlier plugin or
// configurable-plugin record, and returns `cls`.
host::TypeRef plugin(host::TypeRef cls);

// Marks a class as a configurable plugin with a settings `schema` and `defaults`.
class PluginConfigMarker {
 public:
  PluginConfigMarker(host::TypeRef schema, Value defaults)
      : schema_(schema), defaults_(std::move(defaults)) {}
  // Records {name, is_config true, schema, defaults} for `cls` (defaults: the given map when it
  // holds entries, else an empty map), replacing an earlier plugin record, and returns `cls`.
  host::TypeRef operator()(host::TypeRef cls) const;

 private:
  host::TypeRef schema_;
  Value defaults_;
};

// The marker for a configurable plugin; `defaults` is a map or null.
PluginConfigMarker pluginconfig(host::TypeRef schema, Value defaults = nullptr);

// Marks a function under a name: as the handler of an event (`onevent`) or as a command
// (`command`). Applying it records the function and returns it unchanged.
class FunctionMarker {
 public:
  using Recorder = void (*)(const std::string& name, FunctionRef func);
  FunctionMarker(std::string name, Recorder record) : name_(std::move(name)), record_(record) {}
  template <typename F>
  std::shared_ptr<F> operator()(std::shared_ptr<F> func) const {
    record_(name_, func);
    return func;
  }

 private:
  std::string name_;
  Recorder record_;
};

// The marker for the handler of `event_name`: one handler per name, the last one applied wins.
FunctionMarker onevent(std::string event_name);

// Marks a class as the middleware `name`.
class MiddlewareMarker {
 public:
  explicit MiddlewareMarker(std::string name) : name_(std::move(name)) {}
  // Records {name} for `cls`, replacing an earlier record, and returns `cls`.
  host::TypeRef operator()(host::TypeRef cls) const;

 private:
  std::string name_;
};

// The marker for the middleware `name`.
MiddlewareMarker middleware(std::string name);

// The marker for the command `name`: records {name} for the function, replacing an earlier
// record of it.
FunctionMarker command(std::string name);

// --- Getters ----------------------------------------------------------------------------------

// The stored record of a marked class or function, or nullptr when it is not marked.
ServiceRecord get_service_metadata(host::TypeRef cls);
PluginRecord get_plugin_metadata(host::TypeRef cls);
MiddlewareRecord get_middleware_metadata(host::TypeRef cls);
CommandRecord get_command_metadata(const FunctionRef& func);

// A new map of a whole store in its order. The map is the caller's; its records are the stored
// ones.
host::OrderedMap<std::string, FunctionRef> get_event_handlers();
host::OrderedMap<host::TypeRef, ServiceRecord, host::TypeRefHash> get_all_services();
host::OrderedMap<host::TypeRef, PluginRecord, host::TypeRefHash> get_all_plugins();
host::OrderedMap<host::TypeRef, MiddlewareRecord, host::TypeRefHash> get_all_middleware();
host::OrderedMap<FunctionRef, CommandRecord, FunctionRefHash> get_all_commands();

// Empties the five stores. Maps returned earlier keep their entries.
void reset();

}  // namespace korvel::core

// Applies `marker` to `target` when the program or library loads, in the defining translation
// unit: KORVEL_MARK(korvel::core::provides(type_ref<Db>()), type_ref<SqliteDb>()). A marker that
// fails there (an invalid lifetime) ends the program; apply markers inside a KORVEL_MODULE body
// to have the error raised on import instead.
#define KORVEL_MARK(marker, target) \
  KORVEL_ON_LOAD { (void)(marker)(target); }
