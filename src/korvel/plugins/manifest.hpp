// What a plugin declares about itself in its manifest.
//
// `PluginManifest` is the record a manifest document (a YAML file in the plugin's folder, or a
// project file's plugin section) becomes: identity, metadata, the engine versions it runs under,
// what it provides, the plugins it needs with their version constraints, its permissions, its
// configuration defaults and its load priority. Building one checks the name, version and entry
// point and that `capabilities` is not empty, and reports every failing field at once. Keys that
// name no field are dropped; text stays exactly as written. `to_value` gives the plain-data form
// (enumerations as their values).
//
// `PluginPermissions` is the access a plugin declares it needs: network use and the hosts it
// will reach, file-system access, databases, the secrets it will read, environment variables,
// processes and other plugins. Every field has a default, so an empty map declares nothing. Keys
// that name no field are dropped. The declaration is what the permission checks weigh against
// the engine's policy; nothing confines in-process code.
//
//   auto perms = korvel::host::validate<korvel::plugins::PluginPermissions>(
//       korvel::Value{{"network", true}, {"secrets", {"weather_account"}}});
//   perms.filesystem;  // FilesystemAccess::NONE
//
//   auto manifest = korvel::host::validate<korvel::plugins::PluginManifest>(document);
//   manifest.priority;  // PluginPriority::NORMAL unless the document gives 0, 10, 50, 90 or 99
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/validated.hpp"
#include "korvel/host/value.hpp"

namespace korvel::plugins {

// The file-system access a plugin declares: "none", "read" or "read_write".
enum class FilesystemAccess { NONE, READ, READ_WRITE };
BOOST_DESCRIBE_ENUM(FilesystemAccess, NONE, READ, READ_WRITE)

struct PluginPermissions {
  bool network = false;
  std::vector<std::string> network_hosts{};  // host patterns, as `match_host` reads them
  FilesystemAccess filesystem = FilesystemAccess::NONE;
  std::vector<std::string> filesystem_paths{};
  std::vector<std::string> database{};
  std::vector<std::string> secrets{};  // the names of the secrets the plugin will read
  std::vector<std::string> env{};
  bool subprocess = false;
  std::vector<std::string> inter_plugin{};

  bool operator==(const PluginPermissions&) const = default;
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(PluginPermissions, (),
                      (network, network_hosts, filesystem, filesystem_paths, database, secrets, env,
                       subprocess, inter_plugin))

// What a plugin provides; each value is the member's name in lower case.
enum class CapabilityType {
  LLM_PROVIDER,
  EMBEDDING_PROVIDER,
  MEMORY_PROVIDER,
  KNOWLEDGE_PROVIDER,
  RAG_PIPELINE,
  VECTOR_STORE,
  SEARCH_ENGINE,
  STORAGE,
  CACHE,
  LOGGER,
  EVENT_HOOK,
  MIDDLEWARE,
  TOOL,
  AGENT,
  WORKFLOW,
  MCP_SERVER,
  DASHBOARD_WIDGET,
  SCHEDULER,
  QUEUE,
  MONITORING,
};
BOOST_DESCRIBE_ENUM(CapabilityType, LLM_PROVIDER, EMBEDDING_PROVIDER, MEMORY_PROVIDER,
                    KNOWLEDGE_PROVIDER, RAG_PIPELINE, VECTOR_STORE, SEARCH_ENGINE, STORAGE, CACHE,
                    LOGGER, EVENT_HOOK, MIDDLEWARE, TOOL, AGENT, WORKFLOW, MCP_SERVER,
                    DASHBOARD_WIDGET, SCHEDULER, QUEUE, MONITORING)

// The load priority, valued by its integer: a lower value loads first among plugins that are
// ready together. Only these five integers are priorities.
enum class PluginPriority : std::int64_t {
  CRITICAL = 0,
  HIGH = 10,
  NORMAL = 50,
  LOW = 90,
  DECORATIVE = 99
};
BOOST_DESCRIBE_ENUM(PluginPriority, CRITICAL, HIGH, NORMAL, LOW, DECORATIVE)
KORVEL_INTEGER_ENUM(PluginPriority)

struct PluginManifest {
  std::string name{};         // snake_case, 3-64 characters, not "engine", "core" or "system"
  std::string version{};      // MAJOR.MINOR.PATCH with integer parts
  std::string entry_point{};  // "module:ClassName"
  std::string author{};
  std::string description{};
  std::optional<std::string> license{};
  std::optional<std::string> homepage{};
  std::vector<std::string> tags{};
  std::string min_version{};                 // lowest engine version; read by the engine check
  std::optional<std::string> max_version{};  // highest engine version; none for no limit
  std::vector<CapabilityType> capabilities{};
  // Required plugin name to version constraint, in declared order.
  host::OrderedMap<std::string, std::string> dependencies{};
  std::vector<std::string> optional_dependencies{};
  PluginPermissions permissions{};
  std::optional<std::string> config_schema{};
  host::OrderedMap<std::string, Value> config_defaults{};
  PluginPriority priority = PluginPriority::NORMAL;
  bool auto_start = true;
  std::int64_t health_check_interval = 60;
  std::string python_requires = ">=3.11";

  // The checks of `name`, `version` and `entry_point`, run by `host::validate` once the field
  // is text: each returns the text unchanged or raises ValueError with the reason.
  static std::string validate_name(const std::string& value);
  static std::string validate_version(const std::string& value);
  static std::string validate_entry_point(const std::string& value);

  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
  static constexpr host::FieldRule field_rules[] = {
      {.field = "name",
       .required = true,
       .check = [](const Value& text) { validate_name(text.get_ref<const std::string&>()); }},
      {.field = "version",
       .required = true,
       .check = [](const Value& text) { validate_version(text.get_ref<const std::string&>()); }},
      {.field = "entry_point",
       .required = true,
       .check =
           [](const Value& text) { validate_entry_point(text.get_ref<const std::string&>()); }},
      {.field = "author", .required = true},
      {.field = "description", .required = true},
      {.field = "min_version", .required = true},
      {.field = "capabilities", .required = true, .min_items = 1},
      {.field = "permissions", .required = true},
  };
};
BOOST_DESCRIBE_STRUCT(PluginManifest, (),
                      (name, version, entry_point, author, description, license, homepage, tags,
                       min_version, max_version, capabilities, dependencies, optional_dependencies,
                       permissions, config_schema, config_defaults, priority, auto_start,
                       health_check_interval, python_requires))
KORVEL_RECORD_EQUALITY(PluginManifest)

}  // namespace korvel::plugins
