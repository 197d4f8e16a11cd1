// The health record of one component.
//
// A report holds a coarse state, a score in [0, 1], success and failure counters, the message
// and error of the last failure, a latency, the states of the component's dependencies,
// free-form metadata and the time of its last change. Its owner moves it along with
// `record_success` and `record_failure`; `to_dict` renders it as plain values.
//
//   HealthReport report{.component_name = "vector-store"};
//   report.record_failure("connection refused");   // DEGRADED, score 0.8
//   report.record_success();                        // HEALTHY, score 0.9
//   Value view = report.to_dict();
#pragma once

#include <boost/describe.hpp>

#include <exception>
#include <optional>
#include <string>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/value.hpp"

namespace korvel::foundation::health {

// Text values "healthy", "degraded", "unhealthy", "unknown".
enum class HealthState { HEALTHY, DEGRADED, UNHEALTHY, UNKNOWN };
BOOST_DESCRIBE_ENUM(HealthState, HEALTHY, DEGRADED, UNHEALTHY, UNKNOWN)

// A mutable record; nothing validates a field written directly. Only the two record operations
// bound the score, each on its own side.
struct HealthReport {
  HealthState status = HealthState::UNKNOWN;
  double health_score = 1.0;
  std::string component_name{};
  OrderedMap<std::string, HealthState> dependencies{};
  double latency_ms = 0.0;
  long long consecutive_failures = 0;
  long long total_successes = 0;
  long long total_failures = 0;
  Value metadata = Value::object();
  std::optional<std::string> message{};         // of the last failure
  std::exception_ptr error{};                   // of the last failure
  host::Timestamp timestamp = host::now_utc();  // of the last change, UTC

  // Ends the failure run, counts a success, raises the score by 0.1 (capped at 1.0), sets
  // HEALTHY and stamps the time. The last failure's message and error stay.
  void record_success();
  // Counts a failure, lowers the score by 0.2 (floored at 0.0), replaces message and error
  // (absent arguments clear them), stamps the time, and sets DEGRADED after 1 or 2 consecutive
  // failures, UNHEALTHY after 3 or more.
  void record_failure(std::optional<std::string> message = std::nullopt,
                      std::exception_ptr error = nullptr);
  // The eleven fields other than `error` as plain values, states as their text and the
  // timestamp in ISO 8601.
  Value to_dict() const;

  // Field by field; `metadata` compares as a dict (key order aside).
  bool operator==(const HealthReport& other) const;
};

}  // namespace korvel::foundation::health
