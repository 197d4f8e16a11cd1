#include "korvel/logging/base.hpp"

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/logging/internal/configuration.hpp"
#include "korvel/logging/internal/repair.hpp"

namespace korvel::logging {

namespace {

void refuse_reserved(const Value& fields, std::string_view name) {
  if (fields.is_object() && fields.contains(name)) {
    throw ValueError(
        fmt::format("the log field name '{}' is reserved; pass it under another name", name));
  }
}

void add_error_fields(Value& fields, std::string message, std::string class_name) {
  if (fields.is_null()) fields = Value::object();
  fields["error"] = std::move(message);
  fields["error_type"] = std::move(class_name);
}

}  // namespace

Logger::Logger(std::string name)
    : name_(std::move(name)), binding_(std::make_shared<internal::Binding>()) {}

bool Logger::is_enabled_for(Level level) const {
  return level >= internal::resolve(*binding_)->threshold;
}

void Logger::debug(std::string_view event, Fields fields) const {
  log(Level::DEBUG, "debug", event, std::move(fields.map()));
}

void Logger::info(std::string_view event, Fields fields) const {
  log(Level::INFO, "info", event, std::move(fields.map()));
}

void Logger::warning(std::string_view event, Fields fields) const {
  log(Level::WARNING, "warning", event, std::move(fields.map()));
}

void Logger::error(std::string_view event, Fields fields) const {
  refuse_reserved(fields.map(), "error");
  log(Level::ERROR, "error", event, std::move(fields.map()));
}

void Logger::error(std::string_view event, const std::exception& error, Fields fields) const {
  refuse_reserved(fields.map(), "error");
  add_error_fields(fields.map(), error.what(), host::class_name_of(error));
  log(Level::ERROR, "error", event, std::move(fields.map()));
}

void Logger::error(std::string_view event, std::exception_ptr error, Fields fields) const {
  refuse_reserved(fields.map(), "error");
  if (error) {
    std::string message;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      // Not an exception class (a cancellation, a thrown value): only its class name is known.
    }
    add_error_fields(fields.map(), std::move(message), host::class_name_of(error));
  }
  log(Level::ERROR, "error", event, std::move(fields.map()));
}

void Logger::log(Level level, std::string_view method, std::string_view event, Value fields) const {
  // A misuse of the reserved name fails whatever the level, so it shows up in tests run quietly.
  refuse_reserved(fields, "event");
  const auto configuration = internal::resolve(*binding_);
  if (level < configuration->threshold) return;
  Value event_map = Value::object();
  auto& entries = event_map.get_ref<Value::object_t&>();
  entries.reserve(fields.is_object() ? fields.size() + 1 : 1);
  entries.emplace_back("event", std::string(event));
  if (fields.is_object()) {
    // The keys of a map are distinct and "event" is not among them, so no look-up is needed.
    for (auto& [key, value] : fields.get_ref<Value::object_t&>()) {
      entries.emplace_back(key, std::move(value));
    }
  }
  // Outside bytes must not make a log call fail: text that is not UTF-8 is written repaired.
  internal::repair_text(event_map);
  const internal::CallInfo call{.logger_name = name_, .method = method, .level = level};
  for (const auto& step : configuration->processors) step(call, event_map);
  configuration->deliver(call, std::move(event_map));
}

}  // namespace korvel::logging
