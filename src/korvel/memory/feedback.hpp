// Relevance judgements passed on memories that a retrieval returned.
//
// The feedback pipeline creates them and adjusts the judged record; backends keep them; the
// exporter and the scoring-policy tuner read them. `timestamp` is ISO-8601 text of the memory
// clock (naive UTC) taken at construction, stored and returned unchanged.
//
//   Feedback judgement{.id = "f1", .result_id = "m1", .type = FeedbackType::OUTDATED};
//   Value form = judgement.to_dict();            // seven keys, the type as "outdated"
//   Feedback back = Feedback::from_dict(form);   // == judgement
#pragma once

#include <cstdint>
#include <string>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/clock.hpp"

namespace korvel::memory {

enum class FeedbackType { RELEVANT, NOT_RELEVANT, PARTIALLY_RELEVANT, OUTDATED, INCORRECT };
BOOST_DESCRIBE_ENUM(FeedbackType, RELEVANT, NOT_RELEVANT, PARTIALLY_RELEVANT, OUTDATED, INCORRECT)

// The `limit` to pass to a backend's `list_feedback` for every judgement of a tenant. A reply of
// that many rows may have been cut.
inline constexpr std::int64_t UNCAPPED_FEEDBACK_FETCH = 1'000'000'000;

struct Feedback {
  std::string id{};
  std::string result_id{};  // the judged memory record
  FeedbackType type = FeedbackType::RELEVANT;
  std::string comment{};
  std::string timestamp = memory_now_text();
  std::string user_id{};
  Value metadata = Value::object();  // "query": the query the judgement was given under

  // The map form: exactly the seven field names in field order.
  Value to_dict() const;

  // A judgement from its map form. "id", "result_id" and "type" are required (KeyError for the
  // first missing one, in that order); the rest fall back to their defaults, "timestamp" to the
  // time of the call. ValueError for a type that is no member's text, TypeError for a value of
  // the wrong kind; unknown keys are ignored.
  static Feedback from_dict(const Value& data);

  bool operator==(const Feedback&) const = default;
};
BOOST_DESCRIBE_STRUCT(Feedback, (), (id, result_id, type, comment, timestamp, user_id, metadata))

}  // namespace korvel::memory
