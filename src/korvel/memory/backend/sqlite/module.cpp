// Makes the SQLite backend a backend class the factory resolves ("sqlite").
#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/imports.hpp"
#include "korvel/memory/backend/factory.hpp"
#include "korvel/memory/backend/sqlite/sqlite.hpp"

namespace korvel::memory::backend {
namespace {

constexpr std::string_view OPTION_NAMES[] = {"path", "max_cached_vectors"};

std::shared_ptr<MemoryBackend> make_sqlite(const Value& options) {
  check_option_names(options, "SQLiteBackend", OPTION_NAMES);
  std::string path = ":memory:";
  SQLiteOptions sqlite_options;
  if (options.contains("path")) {
    if (!options["path"].is_string()) throw TypeError("SQLiteBackend() path must be text");
    path = options["path"].get<std::string>();
  }
  if (options.contains("max_cached_vectors") && !options["max_cached_vectors"].is_null()) {
    if (!options["max_cached_vectors"].is_number_integer()) {
      throw TypeError("SQLiteBackend() max_cached_vectors must be an integer");
    }
    sqlite_options.max_cached_vectors = options["max_cached_vectors"].get<std::int64_t>();
  }
  return std::make_shared<SQLiteBackend>(std::move(path), sqlite_options);
}

}  // namespace

ConstructorProfile SQLiteBackend::constructor_profile() const {
  return named_options(OPTION_NAMES);
}

std::optional<Value> SQLiteBackend::constructor_option(std::string_view name) const {
  if (name == "path") return Value(path_);
  if (name == "max_cached_vectors") {
    return options_.max_cached_vectors ? Value(*options_.max_cached_vectors) : Value();
  }
  return std::nullopt;
}

KORVEL_MODULE("korvel.memory.backend.sqlite") {
  register_backend_class("korvel.memory.backend.sqlite", "SQLiteBackend",
                         host::type_ref<SQLiteBackend>(), make_sqlite, named_options(OPTION_NAMES));
}

}  // namespace korvel::memory::backend
