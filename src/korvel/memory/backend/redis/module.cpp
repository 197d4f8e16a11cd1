// Makes the Redis backend a backend class the factory resolves ("redis").
#include "korvel/host/errors.hpp"
#include "korvel/host/imports.hpp"
#include "korvel/memory/backend/factory.hpp"
#include "korvel/memory/backend/redis/redis.hpp"

namespace korvel::memory::backend {
namespace {

double milliseconds(const Value& options, const char* name, double fallback) {
  if (!options.contains(name) || options[name].is_null()) return fallback;
  if (!options[name].is_number()) {
    throw TypeError(std::string("RedisBackend() ") + name + " must be a number");
  }
  return options[name].get<double>();
}

constexpr std::string_view OPTION_NAMES[] = {"url", "prefix", "connect_timeout_ms",
                                             "command_timeout_ms", "read_batch_size"};

std::shared_ptr<MemoryBackend> make_redis(const Value& options) {
  check_option_names(options, "RedisBackend", OPTION_NAMES);
  std::string url = "redis://localhost:6379/0";
  RedisBackendOptions redis_options;
  if (options.contains("url")) {
    if (!options["url"].is_string()) throw TypeError("RedisBackend() url must be text");
    url = options["url"].get<std::string>();
  }
  if (options.contains("prefix")) {
    if (!options["prefix"].is_string()) throw TypeError("RedisBackend() prefix must be text");
    redis_options.prefix = options["prefix"].get<std::string>();
  }
  redis_options.connect_timeout_ms =
      milliseconds(options, "connect_timeout_ms", redis_options.connect_timeout_ms);
  redis_options.command_timeout_ms =
      milliseconds(options, "command_timeout_ms", redis_options.command_timeout_ms);
  if (options.contains("read_batch_size") && !options["read_batch_size"].is_null()) {
    if (!options["read_batch_size"].is_number_integer()) {
      throw TypeError("RedisBackend() read_batch_size must be an integer");
    }
    redis_options.read_batch_size = options["read_batch_size"].get<std::int64_t>();
  }
  return std::make_shared<RedisBackend>(std::move(url), std::move(redis_options));
}

}  // namespace

ConstructorProfile RedisBackend::constructor_profile() const { return named_options(OPTION_NAMES); }

std::optional<Value> RedisBackend::constructor_option(std::string_view name) const {
  if (name == "url") return Value(url_);
  if (name == "prefix") return Value(options_.prefix);
  if (name == "connect_timeout_ms") return Value(options_.connect_timeout_ms);
  if (name == "command_timeout_ms") return Value(options_.command_timeout_ms);
  if (name == "read_batch_size") return Value(options_.read_batch_size);
  return std::nullopt;
}

KORVEL_MODULE("korvel.memory.backend.redis") {
  register_backend_class("korvel.memory.backend.redis", "RedisBackend",
                         host::type_ref<RedisBackend>(), make_redis, named_options(OPTION_NAMES));
}

}  // namespace korvel::memory::backend
