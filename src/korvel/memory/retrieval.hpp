// What memory retrieval reports: a scored record and the per-signal scores behind its score.
//
// Producers fill the signals they measure and the total; nothing ties `score` to
// `breakdown.total`. A result always carries a breakdown (zeroed when nothing was measured).
// Results share their records (with the backend that answered, and with one another) instead of
// each holding a copy: a record is never changed through a share, and whoever changes one changes
// a copy of its own (`edit_entry`).
//
//   RetrievalResult hit{.entry = share_record(record), .score = 0.82,
//                       .strategy = StrategyType::HYBRID};
//   hit.breakdown.keyword = 0.6;
//   hit.edit_entry().content = "reworded";  // this result's copy; others keep the original
#pragma once

#include <memory>
#include <string>

#include <boost/container/flat_map.hpp>
#include <boost/describe/class.hpp>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/memory/plan.hpp"
#include "korvel/memory/record.hpp"

namespace korvel::memory {

// Signal name -> weight, in key order. A flat map: the composite scorer gives every breakdown it
// fills the same few weights, and copying them is one allocation instead of one per entry.
using WeightMap = boost::container::flat_map<std::string, double>;

struct ScoreBreakdown {
  double entity = 0.0;
  double concept_ = 0.0;  // concept-match signal
  double keyword = 0.0;
  double recency = 0.0;
  double embedding = 0.0;  // similarity of the query's and the record's embeddings
  double llm = 0.0;        // relevance judged by a model (language-model or cross-encoder)
  double total = 0.0;
  WeightMap weights{};  // signal name -> weight used to combine them

  bool operator==(const ScoreBreakdown&) const = default;
};
BOOST_DESCRIBE_STRUCT(ScoreBreakdown, (),
                      (entity, concept_, keyword, recency, embedding, llm, total, weights))

// A record held by whoever reads it; never changed through the pointer.
using SharedRecord = std::shared_ptr<const MemoryRecord>;

// `record` as a share of its own.
SharedRecord share_record(MemoryRecord record);

// One empty record that every default-built result shares.
const SharedRecord& empty_record();

struct RetrievalResult {
  SharedRecord entry = empty_record();  // never null
  double score = 0.0;
  StrategyType strategy = StrategyType::KEYWORD;
  ScoreBreakdown breakdown{};
  Value metadata = Value::object();

  // The record, made this result's alone to change: a copy of the shared one replaces it (other
  // holders keep the original). Each call copies; keep the reference for several changes.
  MemoryRecord& edit_entry();
};
BOOST_DESCRIBE_STRUCT(RetrievalResult, (), (entry, score, strategy, breakdown, metadata))
KORVEL_RECORD_EQUALITY(RetrievalResult)

}  // namespace korvel::memory
