// The candidate lists the RAG steps pass along: each retrieval provider's ranked list, under the
// provider's id, in the order the providers were asked.
//
// Candidates are shared records (`CandidatePtr`): a step that rescores writes into the record,
// and every holder sees the new score.
//
//   auto hit = std::make_shared<rag::RetrievalCandidate>(rag::RetrievalCandidate{
//       .content = "Lyon lies on the Rhone.", .score = 0.8, .source_id = "web"});
//   rag::CandidatesByProvider lists;
//   lists.insert_or_assign("web", std::vector<rag::CandidatePtr>{hit});
#pragma once

#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/interfaces/rag/adapter.hpp"

namespace korvel::rag {

using interfaces::rag::CandidatePtr;
using interfaces::rag::RetrievalCandidate;

// Provider id → that provider's candidates, best first; iterates in insertion order, which
// decides ties between providers.
using CandidatesByProvider = host::OrderedMap<std::string, std::vector<CandidatePtr>>;

}  // namespace korvel::rag
