// Building a memory backend from a spec: a builtin name, a registry name or a class path.
//
// A spec resolves, in this order, as one of the builtin names ("memory", "postgres", "qdrant",
// "redis", "sqlite"), as a name in the backend registry, then as a class path
// ("pkg.mod:Class" or "pkg.mod.Class") through the import system. A backend class is a class
// registered with a `BackendFactory`, which takes the constructor options as a `Value` map and
// raises TypeError for names or types it does not take, ImportError for a missing client library.
// Every refusal is a coded `MemoryOperationError`. Nothing is loaded because a spec named it:
// only registered classes resolve.
//
//   auto store = create_backend("sqlite", "/var/lib/app/memory.db");
//   auto custom = create_backend("acme.backends:DiskBackend", std::nullopt, Value{{"root", "/x"}});
//
//   // registering a backend class of one's own, with the options its factory takes
//   KORVEL_MODULE("acme.backends") {
//     register_backend_class("acme.backends", "DiskBackend", type_ref<DiskBackend>(),
//                            [](const Value& options) { return make_disk(options); },
//                            {.accepted = std::vector<std::string>{"root"}});
//   }
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvel/host/type_ref.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/backend/contract.hpp"

namespace korvel::memory {
class MemoryRegistry;
}  // namespace korvel::memory

namespace korvel::memory::backend {

// Builds a backend from its constructor options (a map, possibly empty).
using BackendFactory = std::function<std::shared_ptr<MemoryBackend>(const Value& options)>;

// A backend class: its name, the factory that builds it and the options that factory takes.
struct BackendClass {
  std::string name{};  // "module.Class", for messages
  host::TypeRef type = host::type_ref<MemoryBackend>();
  BackendFactory factory{};
  ConstructorProfile profile{};  // empty: the class does not say which options it takes
};

// One builtin backend: where its class is registered and which option receives the url.
struct BuiltinBackend {
  std::string_view name;
  std::string_view module;
  std::string_view class_name;
  std::optional<std::string_view> url_option;
};

// The five builtins, in this order: memory, sqlite, redis, postgres, qdrant.
extern const BuiltinBackend BUILTIN_BACKENDS[5];

// Appended to every refusal of something that is not a storage backend.
extern const std::string_view TWIN_ABC_HINT;

// Registers a backend class under its module, for class paths and builtins to resolve.
void register_backend_class(std::string module, std::string name, host::TypeRef type,
                            BackendFactory factory, ConstructorProfile profile = {});

// The backend class of `spec`. MemoryOperationError "MEMORY_BACKEND_UNKNOWN" when nothing
// resolves it, "MEMORY_BACKEND_INVALID" when what resolves is not a backend class; ImportError
// when a builtin's module is not present in this build.
BackendClass resolve_backend_class(std::string_view spec, const MemoryRegistry* registry = nullptr);

// The option `create_backend` hands the url of `spec` to: the builtin's ("path", "url", "dsn";
// none for "memory"), else "url".
std::optional<std::string_view> url_option(std::string_view spec);

// A new backend of `spec`. `url` goes to the builtin's url option ("path", "dsn" or "url"; the
// in-memory backend drops it) or to "url" for other specs; `options` (a map) are added after it
// and win. MemoryOperationError "MEMORY_BACKEND_INVALID_OPTIONS" when the class refuses the
// options, "MEMORY_BACKEND_DEPENDENCY_MISSING" when its client library is missing.
std::shared_ptr<MemoryBackend> create_backend(std::string_view spec,
                                              std::optional<std::string> url = std::nullopt,
                                              const Value& options = Value(),
                                              const MemoryRegistry* registry = nullptr);

// Refuses (TypeError) any option name outside `allowed`, for backend factories.
void check_option_names(const Value& options, std::string_view class_name,
                        std::span<const std::string_view> allowed);
void check_option_names(const Value& options, std::string_view class_name,
                        std::initializer_list<std::string_view> allowed);

// The profile of a factory that takes exactly the options `names`.
ConstructorProfile named_options(std::span<const std::string_view> names);

}  // namespace korvel::memory::backend
