// Makes the Qdrant backend a backend class the factory resolves ("qdrant").
#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/imports.hpp"
#include "korvel/memory/backend/factory.hpp"
#include "korvel/memory/backend/qdrant/qdrant.hpp"

namespace korvel::memory::backend {
namespace {

const Value* given(const Value& options, std::string_view name) {
  const Value* value = host::find_key(options, name);
  return value && !value->is_null() ? value : nullptr;
}

void read_text(const Value& options, std::string_view name, std::string& out) {
  if (const Value* value = given(options, name)) {
    if (!value->is_string()) throw TypeError(fmt::format("QdrantBackend() {} must be text", name));
    out = value->get<std::string>();
  }
}

void read_integer(const Value& options, std::string_view name, std::int64_t& out) {
  if (const Value* value = given(options, name)) {
    if (!value->is_number_integer()) {
      throw TypeError(fmt::format("QdrantBackend() {} must be an integer", name));
    }
    out = value->get<std::int64_t>();
  }
}

void read_number(const Value& options, std::string_view name, double& out) {
  if (const Value* value = given(options, name)) {
    if (!value->is_number())
      throw TypeError(fmt::format("QdrantBackend() {} must be a number", name));
    out = value->get<double>();
  }
}

constexpr std::string_view OPTION_NAMES[] = {
    "url", "collection", "vector_size", "api_key", "timeout_ms", "connect_timeout_ms", "page_size"};

std::shared_ptr<MemoryBackend> make_qdrant(const Value& options) {
  check_option_names(options, "QdrantBackend", OPTION_NAMES);
  QdrantOptions settings;
  read_text(options, "url", settings.url);
  read_text(options, "collection", settings.collection);
  read_integer(options, "vector_size", settings.vector_size);
  if (given(options, "api_key")) {
    std::string key;
    read_text(options, "api_key", key);
    settings.api_key = std::move(key);
  }
  read_number(options, "timeout_ms", settings.timeout_ms);
  read_number(options, "connect_timeout_ms", settings.connect_timeout_ms);
  read_integer(options, "page_size", settings.page_size);
  return std::make_shared<QdrantBackend>(std::move(settings));
}

}  // namespace

ConstructorProfile QdrantBackend::constructor_profile() const {
  return named_options(OPTION_NAMES);
}

// The API key is handed out for comparison only; callers never show it.
std::optional<Value> QdrantBackend::constructor_option(std::string_view name) const {
  if (name == "url") return Value(options_.url);
  if (name == "collection") return Value(options_.collection);
  if (name == "vector_size") return Value(options_.vector_size);
  if (name == "api_key") return options_.api_key ? Value(*options_.api_key) : Value();
  if (name == "timeout_ms") return Value(options_.timeout_ms);
  if (name == "connect_timeout_ms") return Value(options_.connect_timeout_ms);
  if (name == "page_size") return Value(options_.page_size);
  return std::nullopt;
}

KORVEL_MODULE("korvel.memory.backend.qdrant") {
  register_backend_class("korvel.memory.backend.qdrant", "QdrantBackend",
                         host::type_ref<QdrantBackend>(), make_qdrant, named_options(OPTION_NAMES));
}

}  // namespace korvel::memory::backend
