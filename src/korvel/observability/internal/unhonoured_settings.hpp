// Once-per-process warnings for observability settings that nothing honours.
#pragma once

#include "korvel/observability/config.hpp"

namespace korvel::observability::internal {

// Warns once per process, for each of `tracing_enabled`, `sampling_rate`, `audit_enabled` and
// `audit_retention_days` set to a value other than its default, that nothing reads it and what
// to do instead.
void warn_unhonoured_settings(const ObservabilityConfig& config);

}  // namespace korvel::observability::internal
