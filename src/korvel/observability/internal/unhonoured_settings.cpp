#include "korvel/observability/internal/unhonoured_settings.hpp"

#include <atomic>
#include <string_view>

#include "korvel/logging/named_logger.hpp"

namespace korvel::observability::internal {

namespace {

struct UnhonouredSetting {
  std::string_view note;
  std::atomic<bool> warned = false;
};

void warn_once(UnhonouredSetting& setting) {
  if (setting.warned.exchange(true)) return;
  ::korvel::logging::get_named_logger("korvel.observability.config")
      ->warning(std::string(setting.note));
}

UnhonouredSetting tracing_enabled{
    "config key 'observability.tracing_enabled' parsed but nothing in this engine reads it: "
    "every finished span still goes to the registered trace exporters. Leave it at its default "
    "(true); to keep spans in process, register no trace exporter"};
UnhonouredSetting sampling_rate{
    "config key 'observability.sampling_rate' parsed but nothing in this engine reads it: no "
    "span is ever sampled out. Leave it at its default (1.0); to thin spans out, drop them in a "
    "trace exporter of your own"};
UnhonouredSetting audit_enabled{
    "config key 'observability.audit_enabled' parsed but nothing in this engine reads it: audit "
    "events handed to the collector still reach its audit exporters. Leave it at its default "
    "(true); to keep audit events in process, register no audit exporter"};
UnhonouredSetting audit_retention_days{
    "config key 'observability.audit_retention_days' parsed but nothing in this engine reads "
    "it: nothing deletes audit events by age. Leave it at its default (90) and prune audit "
    "events in the store your audit exporter writes to"};

}  // namespace

void warn_unhonoured_settings(const ObservabilityConfig& config) {
  if (!config.tracing_enabled) warn_once(tracing_enabled);
  if (config.sampling_rate != 1.0) warn_once(sampling_rate);
  if (!config.audit_enabled) warn_once(audit_enabled);
  if (config.audit_retention_days != 90) warn_once(audit_retention_days);
}

}  // namespace korvel::observability::internal
