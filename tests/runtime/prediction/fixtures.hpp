// Small builders of valid prediction records for the prediction tests.
#pragma once

#include <string>

#include "korvel/async/run.hpp"
#include "korvel/runtime/prediction/contracts.hpp"

namespace korvel::runtime::prediction::testing {

inline Timestamp at(int hour, int minute = 0, int second = 0, int microsecond = 0) {
  return Timestamp::utc(2026, 3, 1, hour, minute, second, microsecond);
}

inline FalsifierFields falsifier_fields(std::string comparator = "exact",
                                        std::string expected = "yes") {
  return {.comparator = std::move(comparator),
          .expected_outcome = std::move(expected),
          .tolerance = std::nullopt,
          .required_source_types = {"monitoring"}};
}

// Created at 09:00, window 10:00-12:00, exact "yes" from "monitoring".
inline PredictionFields prediction_fields() {
  return {.id = "pr_1",
          .tenant = "",
          .question = "Will it pass?",
          .hypothesis = "It passes",
          .falsifier = Falsifier(falsifier_fields()),
          .assumptions = {},
          .basis = {BasisRef({.source_type = "doc", .source_id = "d-1"})},
          .stated_confidence = 0.7,
          .opens_at = at(10),
          .horizon_at = at(12),
          .created_at = at(9),
          .created_by = "planner",
          .origin = PredictionOrigin::REASONING};
}

inline Prediction make_prediction() { return Prediction(prediction_fields()); }

inline EvidenceFields evidence_fields(std::int64_t seq = 1, std::string content = "yes",
                                      EvidenceGrade grade = EvidenceGrade::OBSERVED) {
  return {.seq = seq,
          .grade = grade,
          .observer = "ops",
          .source_type = "monitoring",
          .source_id = "m-1",
          .content = std::move(content),
          .observed_at = at(11),
          .event_at = at(11),
          .confidence = 0.9,
          .operation_id = "op-" + std::to_string(seq)};
}

inline Evidence make_evidence(std::int64_t seq = 1, std::string content = "yes",
                              EvidenceGrade grade = EvidenceGrade::OBSERVED) {
  return Evidence(evidence_fields(seq, std::move(content), grade));
}

// The message of the PredictionValidationError `body` raises, or "" when it raises none.
template <class Body>
std::string refusal(Body&& body) {
  try {
    body();
  } catch (const PredictionValidationError& e) {
    return e.what();
  }
  return "";
}

}  // namespace korvel::runtime::prediction::testing

namespace korvel::runtime::prediction::testing {

// Runs one store or runtime call to its end on a loop of its own.
template <class T>
T sync(async::Task<T> task) {
  return async::run(std::move(task));
}

}  // namespace korvel::runtime::prediction::testing
