#include "korvel/memory/backend/factory.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "korvel/errors/memory.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/imports.hpp"
#include "korvel/host/text.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/registry.hpp"

namespace korvel::memory::backend {

const BuiltinBackend BUILTIN_BACKENDS[5] = {
    {"memory", "korvel.memory.backend", "InMemoryBackend", std::nullopt},
    {"sqlite", "korvel.memory.backend.sqlite", "SQLiteBackend", "path"},
    {"redis", "korvel.memory.backend.redis", "RedisBackend", "url"},
    {"postgres", "korvel.memory.backend.postgres", "PostgresBackend", "dsn"},
    {"qdrant", "korvel.memory.backend.qdrant", "QdrantBackend", "url"},
};

const std::string_view TWIN_ABC_HINT =
    "Note: korvel.interfaces.ai.memory.MemoryBackend is a different, unrelated interface (an "
    "agent/conversation memory extension point) \u2014 it is not the storage ABC and must not be "
    "confused with it.";

namespace {

const BuiltinBackend* builtin(std::string_view spec) {
  for (const auto& entry : BUILTIN_BACKENDS) {
    if (entry.name == spec) return &entry;
  }
  return nullptr;
}

std::vector<std::string> builtin_names() {
  std::vector<std::string> names;
  for (const auto& entry : BUILTIN_BACKENDS) names.emplace_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

// A class registered through the import system, or nothing when it is no backend class.
std::optional<BackendClass> as_backend(const host::ClassInfo& info) {
  if (const auto* registered = info.factory_as<BackendClass>(); registered && registered->factory) {
    return *registered;
  }
  const auto* factory = info.factory_as<BackendFactory>();
  if (!factory || !*factory) return std::nullopt;
  return BackendClass{info.module + "." + info.name, info.type, *factory};
}

[[noreturn]] void invalid(std::string_view spec, const std::string& resolved) {
  throw errors::MemoryOperationError(
      fmt::format("Resolved memory backend '{}' ({}) is not a subclass of "
                  "korvel.memory.backend.MemoryBackend. {}",
                  spec, resolved, TWIN_ABC_HINT),
      "MEMORY_BACKEND_INVALID", Value{{"spec", spec}, {"resolved", resolved}});
}

std::optional<host::ClassInfo> from_class_path(std::string_view spec) {
  try {
    return host::resolve_class(spec);
  } catch (const ImportError&) {
    return std::nullopt;
  } catch (const AttributeError&) {
    return std::nullopt;
  }
}

}  // namespace

void register_backend_class(std::string module, std::string name, host::TypeRef type,
                            BackendFactory factory, ConstructorProfile profile) {
  BackendClass cls{module + "." + name, type, std::move(factory), std::move(profile)};
  host::register_class(std::move(module), std::move(name), type, std::move(cls));
}

std::optional<std::string_view> url_option(std::string_view spec) {
  const auto* entry = builtin(spec);
  return entry ? entry->url_option : std::optional<std::string_view>("url");
}

BackendClass resolve_backend_class(std::string_view spec, const MemoryRegistry* registry) {
  if (const auto* entry = builtin(spec)) {
    host::ClassInfo info =
        host::resolve_class(fmt::format("{}:{}", entry->module, entry->class_name));
    if (auto found = as_backend(info)) return *found;
    invalid(spec, info.module + "." + info.name);
  }
  if (registry) {
    try {
      const BackendClass& found = registry->get(std::string(spec));
      if (!found.factory) invalid(spec, found.name);
      return found;
    } catch (const errors::MemoryOperationError& e) {
      if (e.code() == "MEMORY_BACKEND_INVALID") throw;
    }
  }
  if (auto info = from_class_path(spec)) {
    if (auto found = as_backend(*info)) return *found;
    invalid(spec, info->module + "." + info->name);
  }
  const auto names = builtin_names();
  throw errors::MemoryOperationError(
      fmt::format("Unknown memory backend '{}'. Expected one of the builtin backends ({}), a name "
                  "registered in the backend registry, or a dotted class path in the form "
                  "'package.module:ClassName' or 'package.module.ClassName'.",
                  spec, fmt::join(names, ", ")),
      "MEMORY_BACKEND_UNKNOWN", Value{{"spec", spec}, {"builtins", names}});
}

std::shared_ptr<MemoryBackend> create_backend(std::string_view spec, std::optional<std::string> url,
                                              const Value& options,
                                              const MemoryRegistry* registry) {
  const BackendClass cls = resolve_backend_class(spec, registry);
  Value kwargs = Value::object();
  if (url) {
    if (const auto option = url_option(spec)) kwargs[std::string(*option)] = *url;
  }
  if (options.is_object()) {
    for (const auto& [key, value] : options.items()) kwargs[key] = value;
  }
  try {
    return cls.factory(kwargs);
  } catch (const TypeError&) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : kwargs.items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    std::throw_with_nested(errors::MemoryOperationError(
        fmt::format("Invalid constructor options for memory backend '{}': constructor rejected "
                    "kwargs: {}",
                    spec, fmt::join(keys, ", ")),
        "MEMORY_BACKEND_INVALID_OPTIONS", Value{{"spec", spec}, {"kwargs_keys", keys}}));
  } catch (const ImportError& e) {
    std::throw_with_nested(errors::MemoryOperationError(
        e.what(), "MEMORY_BACKEND_DEPENDENCY_MISSING", Value{{"spec", spec}, {"error", e.what()}}));
  }
}

void check_option_names(const Value& options, std::string_view class_name,
                        std::initializer_list<std::string_view> allowed) {
  check_option_names(options, class_name, std::span(allowed.begin(), allowed.size()));
}

ConstructorProfile named_options(std::span<const std::string_view> names) {
  return {.accepted = std::vector<std::string>(names.begin(), names.end()), .takes_any = false};
}

void check_option_names(const Value& options, std::string_view class_name,
                        std::span<const std::string_view> allowed) {
  for (const auto& [key, value] : options.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      throw TypeError(fmt::format("{}() got an unexpected keyword argument {}", class_name,
                                  host::repr_string(key)));
    }
  }
}

KORVEL_MODULE("korvel.memory.backend") {
  register_backend_class(
      "korvel.memory.backend", "InMemoryBackend", host::type_ref<InMemoryBackend>(),
      [](const Value& options) {
        check_option_names(options, "InMemoryBackend", std::span<const std::string_view>());
        return std::make_shared<InMemoryBackend>();
      },
      named_options({}));
}

}  // namespace korvel::memory::backend
