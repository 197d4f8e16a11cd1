#include "korvel/observability/logging/enhanced.hpp"

#include "korvel/host/record.hpp"
#include "korvel/observability/context.hpp"

namespace korvel::observability::logging {

ObservabilityLogger::ObservabilityLogger(std::string name, ::korvel::logging::Level level)
    : NamedLogger(std::move(name), level) {}

void ObservabilityLogger::log_record(::korvel::logging::Level level, std::string message,
                                     Value extra) {
  try {
    if (auto ctx = get_current_context()) {
      if (!extra.contains("trace_id")) extra["trace_id"] = ctx->trace_id;
      if (!extra.contains("request_id")) extra["request_id"] = host::to_value(ctx->request_id);
    }
  } catch (const std::exception&) {
    // The ids are a convenience: a record is never lost for want of them.
  }
  NamedLogger::log_record(level, std::move(message), std::move(extra));
}

}  // namespace korvel::observability::logging
