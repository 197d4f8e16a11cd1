// Makes the PostgreSQL backend a backend class the factory resolves ("postgres").
#include <type_traits>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/imports.hpp"
#include "korvel/memory/backend/factory.hpp"
#include "korvel/memory/backend/postgres/postgres.hpp"

namespace korvel::memory::backend {
namespace {

template <class T>
std::optional<T> option(const Value& options, const char* name, const char* kind) {
  if (!options.contains(name) || options[name].is_null()) return std::nullopt;
  const Value& value = options[name];
  const bool fits = std::is_same_v<T, bool>           ? value.is_boolean()
                    : std::is_same_v<T, std::int64_t> ? value.is_number_integer()
                                                      : value.is_number() && !value.is_boolean();
  if (!fits) throw TypeError(fmt::format("PostgresBackend() {} must be {}", name, kind));
  return value.get<T>();
}

constexpr std::string_view OPTION_NAMES[] = {"dsn",
                                             "enable_pgvector",
                                             "vector_size",
                                             "max_connections",
                                             "connect_timeout_ms",
                                             "acquire_timeout_ms",
                                             "statement_timeout_ms"};

std::shared_ptr<MemoryBackend> make_postgres(const Value& options) {
  check_option_names(options, "PostgresBackend", OPTION_NAMES);
  if (!options.contains("dsn")) {
    throw TypeError("PostgresBackend() missing 1 required argument: 'dsn'");
  }
  if (!options["dsn"].is_string()) throw TypeError("PostgresBackend() dsn must be text");
  PostgresOptions o;
  o.enable_pgvector = option<bool>(options, "enable_pgvector", "a boolean").value_or(false);
  o.vector_size = option<std::int64_t>(options, "vector_size", "an integer").value_or(768);
  o.max_connections = option<std::int64_t>(options, "max_connections", "an integer").value_or(10);
  o.connect_timeout_ms =
      option<double>(options, "connect_timeout_ms", "a number").value_or(o.connect_timeout_ms);
  o.acquire_timeout_ms =
      option<double>(options, "acquire_timeout_ms", "a number").value_or(o.acquire_timeout_ms);
  o.statement_timeout_ms =
      option<double>(options, "statement_timeout_ms", "a number").value_or(o.statement_timeout_ms);
  return std::make_shared<PostgresBackend>(options["dsn"].get<std::string>(), o);
}

}  // namespace

ConstructorProfile PostgresBackend::constructor_profile() const {
  return named_options(OPTION_NAMES);
}

// The DSN is handed out for comparison only; callers never show it (it may hold a password).
std::optional<Value> PostgresBackend::constructor_option(std::string_view name) const {
  if (name == "dsn") return Value(dsn_);
  if (name == "enable_pgvector") return Value(options_.enable_pgvector);
  if (name == "vector_size") return Value(options_.vector_size);
  if (name == "max_connections") return Value(options_.max_connections);
  if (name == "connect_timeout_ms") return Value(options_.connect_timeout_ms);
  if (name == "acquire_timeout_ms") return Value(options_.acquire_timeout_ms);
  if (name == "statement_timeout_ms") return Value(options_.statement_timeout_ms);
  return std::nullopt;
}

KORVEL_MODULE("korvel.memory.backend.postgres") {
  register_backend_class("korvel.memory.backend.postgres", "PostgresBackend",
                         host::type_ref<PostgresBackend>(), make_postgres,
                         named_options(OPTION_NAMES));
}

}  // namespace korvel::memory::backend
