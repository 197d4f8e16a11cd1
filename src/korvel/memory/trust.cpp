#include "korvel/memory/trust.hpp"

#include <mutex>
#include <set>
#include <utility>

#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::memory {

namespace {

// The threshold under `key`, absent when missing or null.
std::optional<double> threshold(const Value& thresholds, std::string_view key) {
  if (!thresholds.is_object()) return std::nullopt;
  const Value* value = host::find_key(thresholds, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return host::as_float(*value);
}

bool has_stamp(const Value& metadata) {
  return metadata.is_object() && host::find_key(metadata, TRUST_GATE_STAMP) != nullptr;
}

// Rewrites the metadata without the stamp, adding the gate's own last when `armed`; whether a
// stamp was there. A new map replaces the old one, so holders of the old map keep it intact.
bool stamp(MemoryRecord& record, bool armed) {
  if (!record.metadata.is_object()) return false;
  const bool supplied = has_stamp(record.metadata);
  Value rewritten = Value::object();
  for (const auto& [key, value] : record.metadata.items()) {
    if (key != TRUST_GATE_STAMP) rewritten[key] = value;
  }
  if (armed) rewritten[std::string(TRUST_GATE_STAMP)] = true;
  record.metadata = std::move(rewritten);
  return supplied;
}

// Pairs already reported; lives as long as the process.
bool first_report(const std::string& route, bool armed) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, bool>> reported;
  const std::lock_guard lock(mutex);
  return reported.emplace(route, armed).second;
}

}  // namespace

bool gate_is_armed(const Value& thresholds) {
  for (std::string_view key : TRUST_THRESHOLD_KEYS) {
    if (threshold(thresholds, key)) return true;
  }
  return false;
}

MemoryRecord& apply_trust_gate(MemoryRecord& record, const Value& thresholds,
                               std::optional<LifecycleState> previous_lifecycle) {
  const bool armed = gate_is_armed(thresholds);
  stamp(record, armed);
  if (!armed) return record;
  const std::optional<double> flag = threshold(thresholds, "flag");
  const std::optional<double> quarantine = threshold(thresholds, "quarantine");
  const double confidence = record.confidence_score;
  if (quarantine && confidence < *quarantine) {
    record.lifecycle = LifecycleState::QUARANTINED;
    record.needs_review = true;
  } else if (flag && confidence < *flag) {
    record.needs_review = true;
  } else if (previous_lifecycle == LifecycleState::QUARANTINED ||
             record.lifecycle == LifecycleState::QUARANTINED) {
    record.needs_review = false;
    record.lifecycle = LifecycleState::UPDATED;
  }
  return record;
}

void report_supplied_stamp(const MemoryRecord& record, bool armed, SuppliedStampOptions options) {
  if (!has_stamp(record.metadata)) return;
  if (options.previous_metadata && has_stamp(*options.previous_metadata)) return;
  if (!first_report(options.route, armed)) return;
  logging::get_named_logger("korvel.memory.trust")
      ->warning(host::percent_format(
          "metadata[%r] was supplied to %s by the caller and has been %s: this key is written by "
          "the trust gate and read as a record's standing, so a caller-supplied value is never "
          "honoured. Reported once per process per route.",
          {Value(std::string(TRUST_GATE_STAMP)), Value(options.route),
           Value(armed ? "overwritten with the gate's own result" : "removed")}));
}

bool discard_supplied_stamp(MemoryRecord& record) { return stamp(record, false); }

}  // namespace korvel::memory
