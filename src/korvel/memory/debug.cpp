#include "korvel/memory/debug.hpp"

#include "korvel/host/errors.hpp"
#include "korvel/memory/internal/rounding.hpp"

namespace korvel::memory {

StageTrace::StageTrace(std::string name, std::optional<logging::Logger> logger)
    : active_(true),
      name_(std::move(name)),
      logger_(std::move(logger)),
      data_(Value{{"stage", name_}}) {}

void StageTrace::input(logging::Fields fields) {
  if (!active_) return;
  data_["input"] = fields.map().is_null() ? Value::object() : fields.map();
  if (logger_) logger_->debug(name_ + "_input", std::move(fields));
}

void StageTrace::output(logging::Fields fields) {
  if (!active_) return;
  data_["output"] = fields.map().is_null() ? Value::object() : fields.map();
  if (logger_) logger_->debug(name_ + "_output", std::move(fields));
}

void StageTrace::metric(std::string key, Value value) {
  if (!active_) return;
  Value& metrics = data_["metrics"];
  if (metrics.is_null()) metrics = Value::object();
  metrics[std::move(key)] = std::move(value);
}

void StageTrace::error(const std::exception& error) {
  if (!active_) return;
  data_["error"] = Value{{"type", host::class_name_of(error)}, {"message", error.what()}};
  if (logger_) logger_->error(name_ + "_error", error);
}

void StageTrace::error_of_own_cancel(const async::CancelledError& error) {
  if (!active_) return;
  data_["error"] = Value{{"type", std::string(error.class_name())}, {"message", error.message()}};
  // The logger reads the text of std::exceptions only: a CancelledError's text stays in the record.
  if (logger_) logger_->error(name_ + "_error", std::make_exception_ptr(error));
}

void StageTrace::finish(double start_ms) {
  metric("latency_ms", internal::round_hundredths(host::monotonic_ms() - start_ms));
  if (!logger_) return;
  logger_->debug(name_ + "_completed", {{"latency_ms", data_["metrics"]["latency_ms"]},
                                        {"has_input", data_.contains("input")},
                                        {"has_output", data_.contains("output")}});
}

}  // namespace korvel::memory
