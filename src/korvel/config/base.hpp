// The typed configuration tree of korvel.
//
// Every record here is a validated record (host/validated.hpp): `validate<Config>(map)` checks
// each given value against its field's kind, fills absent fields with per-instance defaults,
// validates nested maps into nested records and reports every failure in one ValidationError.
// Only `Config` refuses keys that are not fields; the sections and the entries of `providers` and
// `agents` drop them (the loader warns about each first, naming it, see honesty.hpp).
// `to_value(config)` is the plain dump, in field order, with `environment` written as its text.
//
//   auto config = korvel::validate<Config>(Value{{"environment", "production"},
//                                                {"logging", {{"level", "DEBUG"}}}});
//   config.port;             // 8000
//   config.logging.level;    // "DEBUG"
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
#include "korvel/logging/logging_config.hpp"
#include "korvel/observability/config.hpp"

namespace korvel::config {

// A map from text to values of any kind, held unchanged.
using AnyMap = host::OrderedMap<std::string, Value>;

// The deployment environment; text values "development", "staging", "production", "testing".
enum class Environment { DEVELOPMENT, STAGING, PRODUCTION, TESTING };
BOOST_DESCRIBE_ENUM(Environment, DEVELOPMENT, STAGING, PRODUCTION, TESTING)

}  // namespace korvel::config

namespace korvel::host {

// The environment travels as its text. Files and variables that set it also hold secrets, so a
// wrong value is refused without being repeated: the error names the accepted values instead.
template <>
struct ValueCodec<config::Environment> {
  static Value to_value(config::Environment value) { return to_string(value); }
  static config::Environment from_value(const Value& value);
  static std::string repr(config::Environment value) { return enum_repr(value); }
};

}  // namespace korvel::host

namespace korvel::config {

// The `logging` section (declared beside the logger, which it configures).
using logging::LoggingConfig;

// One entry of `providers`. Nothing in the system reads this section.
struct ProviderConfig {
  std::optional<std::string> api_key{};  // a credential: redacted in every export
  std::string model = "gpt-4";
  double timeout = 30.0;
  std::int64_t max_retries = 3;

  static constexpr std::string_view secret_fields[] = {"api_key"};
  bool operator==(const ProviderConfig&) const = default;
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(ProviderConfig, (), (api_key, model, timeout, max_retries))

// One entry of `agents`. Nothing in the system reads this section.
struct AgentConfig {
  std::string provider = "openai";
  std::string model = "gpt-4";
  double temperature = 0.7;
  std::int64_t max_tokens = 1000;

  bool operator==(const AgentConfig&) const = default;
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(AgentConfig, (), (provider, model, temperature, max_tokens))

// The `memory` section: the backend the service container builds, its address, and the options
// of the memory pipelines.
struct MemoryConfig {
  std::optional<std::string> backend{};
  std::optional<std::string> url{};
  AnyMap options{};

  bool operator==(const MemoryConfig&) const = default;
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(MemoryConfig, (), (backend, url, options))

// The `knowledge` section: options of the knowledge runtime.
struct KnowledgeConfig {
  AnyMap options{};

  bool operator==(const KnowledgeConfig&) const = default;
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(KnowledgeConfig, (), (options))

// The `prediction` section: options of the prediction runtime.
struct PredictionConfig {
  AnyMap options{};

  bool operator==(const PredictionConfig&) const = default;
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(PredictionConfig, (), (options))

// The `tools` section.
struct ToolConfig {
  bool enabled = true;
  double timeout = 30.0;

  bool operator==(const ToolConfig&) const = default;
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(ToolConfig, (), (enabled, timeout))

// The `events` section.
struct EventConfig {
  bool enabled = true;
  std::string backend = "memory";

  bool operator==(const EventConfig&) const = default;
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(EventConfig, (), (enabled, backend))

// The `middleware` section.
struct MiddlewareConfig {
  bool enabled = true;

  bool operator==(const MiddlewareConfig&) const = default;
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(MiddlewareConfig, (), (enabled))

// The `vectordb` section.
struct VectorDBConfig {
  std::string backend = "memory";
  std::optional<std::string> url{};
  std::string collection = "korvel";
  std::string distance_metric = "cosine";
  std::string index_type = "hnsw";

  bool operator==(const VectorDBConfig&) const = default;
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(VectorDBConfig, (), (backend, url, collection, distance_metric, index_type))

// The `graphdb` section.
struct GraphDBConfig {
  std::string backend = "memory";
  std::optional<std::string> url{};
  std::string database = "neo4j";
  bool encrypted = false;

  bool operator==(const GraphDBConfig&) const = default;
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(GraphDBConfig, (), (backend, url, database, encrypted))

// The `search` section.
struct SearchConfig {
  std::string backend = "memory";
  std::optional<std::string> url{};
  std::string index_name = "korvel";
  std::vector<std::string> analyzers = {"standard"};

  bool operator==(const SearchConfig&) const = default;
  static constexpr host::UnknownKeys unknown_keys = host::UnknownKeys::drop;
};
BOOST_DESCRIBE_STRUCT(SearchConfig, (), (backend, url, index_name, analyzers))

// The root of the tree. Refuses keys that are not fields; `port` lies in 1..65535.
struct Config {
  std::string app_name = "korvel";
  std::string version = "1.0.0";
  Environment environment = Environment::DEVELOPMENT;
  bool debug = false;
  std::string host = "0.0.0.0";
  std::int64_t port = 8000;
  LoggingConfig logging{};
  host::OrderedMap<std::string, ProviderConfig> providers{};
  host::OrderedMap<std::string, AgentConfig> agents{};
  MemoryConfig memory{};
  KnowledgeConfig knowledge{};
  PredictionConfig prediction{};
  ToolConfig tools{};
  EventConfig events{};
  MiddlewareConfig middleware{};
  VectorDBConfig vectordb{};
  GraphDBConfig graphdb{};
  SearchConfig search{};
  AnyMap swarm{};  // swarm settings, converted and checked by the swarm subsystem
  observability::ObservabilityConfig observability{};

  bool operator==(const Config&) const = default;
  static constexpr host::FieldRule field_rules[] = {{.field = "port", .ge = 1, .le = 65535}};
  // The text form (record_repr, fmt, operator<<): `Config(app_name='korvel', ...)` with every
  // secret hidden that `config_to_dict` hides (see schema.hpp).
  static std::string display_form(const Config& config);
};
BOOST_DESCRIBE_STRUCT(Config, (),
                      (app_name, version, environment, debug, host, port, logging, providers,
                       agents, memory, knowledge, prediction, tools, events, middleware, vectordb,
                       graphdb, search, swarm, observability))

}  // namespace korvel::config
