#include "korvel/core/decorators.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "korvel/errors/base.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"

namespace korvel::core {

namespace {

struct Stores {
  host::OrderedMap<host::TypeRef, ServiceRecord, host::TypeRefHash> services;
  host::OrderedMap<host::TypeRef, PluginRecord, host::TypeRefHash> plugins;
  host::OrderedMap<std::string, FunctionRef> event_handlers;
  host::OrderedMap<host::TypeRef, MiddlewareRecord, host::TypeRefHash> middleware;
  host::OrderedMap<FunctionRef, CommandRecord, FunctionRefHash> commands;
};

// Built on first use, so markers applied during static initialisation find it ready.
Stores& stores() {
  static Stores instance;
  return instance;
}

template <typename Map, typename Key>
typename Map::mapped_type find_record(const Map& store, const Key& key) {
  const auto* record = store.get(key);
  return record ? *record : nullptr;
}

std::string invalid_lifetime_message(std::string_view lifetime) {
  std::vector<std::string> quoted;
  for (std::string_view valid : kValidLifetimes) quoted.push_back(host::repr_string(valid));
  return fmt::format("Invalid lifetime {}. Must be one of ({})", errors::single_quoted(lifetime),
                     fmt::join(quoted, ", "));
}

}  // namespace

host::TypeRef ServiceMarker::operator()(host::TypeRef cls) const {
  if (std::find(kValidLifetimes.begin(), kValidLifetimes.end(), lifetime_) ==
      kValidLifetimes.end()) {
    throw host::ValueError(invalid_lifetime_message(lifetime_));
  }
  stores().services.insert_or_assign(cls, std::make_shared<ServiceMetadata>(ServiceMetadata{
                                              .service_type = service_type_,
                                              .lifetime = lifetime_,
                                              .implementation = cls,
                                          }));
  return cls;
}

ServiceMarker provides(host::TypeRef service_type, std::string lifetime) {
  return ServiceMarker(service_type, std::move(lifetime));
}

host::TypeRef plugin(host::TypeRef cls) {
  stores().plugins.insert_or_assign(
      cls, std::make_shared<PluginMetadata>(PluginMetadata{.name = std::string(cls.name())}));
  return cls;
}

host::TypeRef PluginConfigMarker::operator()(host::TypeRef cls) const {
  const bool given = defaults_.is_object() && !defaults_.empty();
  stores().plugins.insert_or_assign(cls, std::make_shared<PluginMetadata>(PluginMetadata{
                                             .name = std::string(cls.name()),
                                             .is_config = true,
                                             .schema = schema_,
                                             .defaults = given ? defaults_ : Value::object(),
                                         }));
  return cls;
}

PluginConfigMarker pluginconfig(host::TypeRef schema, Value defaults) {
  return PluginConfigMarker(schema, std::move(defaults));
}

FunctionMarker onevent(std::string event_name) {
  return FunctionMarker(std::move(event_name), [](const std::string& event, FunctionRef func) {
    stores().event_handlers.insert_or_assign(event, std::move(func));
  });
}

host::TypeRef MiddlewareMarker::operator()(host::TypeRef cls) const {
  stores().middleware.insert_or_assign(
      cls, std::make_shared<MiddlewareMetadata>(MiddlewareMetadata{.name = name_}));
  return cls;
}

MiddlewareMarker middleware(std::string name) { return MiddlewareMarker(std::move(name)); }

FunctionMarker command(std::string name) {
  return FunctionMarker(std::move(name), [](const std::string& command_name, FunctionRef func) {
    stores().commands.insert_or_assign(
        std::move(func), std::make_shared<CommandMetadata>(CommandMetadata{.name = command_name}));
  });
}

ServiceRecord get_service_metadata(host::TypeRef cls) {
  return find_record(stores().services, cls);
}
PluginRecord get_plugin_metadata(host::TypeRef cls) { return find_record(stores().plugins, cls); }
MiddlewareRecord get_middleware_metadata(host::TypeRef cls) {
  return find_record(stores().middleware, cls);
}
CommandRecord get_command_metadata(const FunctionRef& func) {
  return find_record(stores().commands, func);
}

host::OrderedMap<std::string, FunctionRef> get_event_handlers() { return stores().event_handlers; }
host::OrderedMap<host::TypeRef, ServiceRecord, host::TypeRefHash> get_all_services() {
  return stores().services;
}
host::OrderedMap<host::TypeRef, PluginRecord, host::TypeRefHash> get_all_plugins() {
  return stores().plugins;
}
host::OrderedMap<host::TypeRef, MiddlewareRecord, host::TypeRefHash> get_all_middleware() {
  return stores().middleware;
}
host::OrderedMap<FunctionRef, CommandRecord, FunctionRefHash> get_all_commands() {
  return stores().commands;
}

void reset() {
  Stores& all = stores();
  all.services.clear();
  all.plugins.clear();
  all.event_handlers.clear();
  all.middleware.clear();
  all.commands.clear();
}

}  // namespace korvel::core
