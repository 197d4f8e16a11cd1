// The RAG side's retrieval contract: the candidate record, one passage a retrieval source
// returned for a query, and `RetrievalProvider`, the source itself.
//
// Candidates travel as `CandidatePtr` from the sources through fusion and reranking: a step that
// rescores writes into the shared record, and every holder sees the new score. Prompt building
// reads candidates placed in a knowledge document's "chunks" list (in their `Value` form:
// `host::to_value(candidate)`), taking the content, the score and the source id, else the
// document id, of each.
//
//   auto hit = std::make_shared<interfaces::rag::RetrievalCandidate>(
//       interfaces::rag::RetrievalCandidate{.content = "Paris is ...", .score = 0.82,
//                                           .source_id = "geo-1", .metadata = {{"page", 3}}});
//   Value passage = host::to_value(*hit);
//
//   class Notes : public interfaces::rag::RetrievalProvider {
//    public:
//     std::string provider_id() const override { return "notes"; }
//     async::Task<std::vector<interfaces::rag::CandidatePtr>> retrieve(
//         runtime::planning::retrieval::ProviderPlan plan) override;
//   };
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "korvel/async/task.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/planning/retrieval/models.hpp"

namespace korvel::interfaces::rag {

// A plain record that validates nothing: any score, of any sign or scale, is kept as given.
struct RetrievalCandidate {
  std::string content{};
  double score = 0.0;
  std::string source_id{};  // the source that produced it (the adapters write their provider id)
  std::optional<std::string> document_id{};  // the passage's or item's id inside its source
  Value metadata = Value::object();          // source-specific details
};
BOOST_DESCRIBE_STRUCT(RetrievalCandidate, (), (content, score, source_id, document_id, metadata))
KORVEL_RECORD_EQUALITY(RetrievalCandidate)

// Candidates are shared, not copied: the pointer is a candidate's identity on the way through
// fusion and reranking.
using CandidatePtr = std::shared_ptr<RetrievalCandidate>;

// One retrieval source of the RAG orchestration, registered under its `provider_id` and asked
// with its own plan of a retrieval execution plan.
class RetrievalProvider {
 public:
  virtual ~RetrievalProvider() = default;

  // The id the registry files the provider under and the plans name it by.
  virtual std::string provider_id() const = 0;
  // The candidates found for `plan`, best first; an empty list when the source found nothing.
  // A failure is an error of the awaited task (the task is lazy: nothing runs at the call).
  virtual async::Task<std::vector<CandidatePtr>> retrieve(
      runtime::planning::retrieval::ProviderPlan plan) = 0;
};

}  // namespace korvel::interfaces::rag
