// The retrieval candidate of the RAG side: one passage a retriever returned for a query.
//
// Prompt building reads candidates placed in a knowledge document's "chunks" list (in their
// `Value` form: `host::to_value(candidate)`), taking the content, the score and the source id,
// else the document id, of each.
//
//   interfaces::rag::RetrievalCandidate hit{.content = "Paris is ...", .score = 0.82,
//                                           .source_id = "geo-1"};
//   Value passage = host::to_value(hit);
#pragma once

#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::interfaces::rag {

struct RetrievalCandidate {
  std::string content{};
  double score = 0.0;
  std::string source_id{};
  std::optional<std::string> document_id{};

  bool operator==(const RetrievalCandidate&) const = default;
};
BOOST_DESCRIBE_STRUCT(RetrievalCandidate, (), (content, score, source_id, document_id))

}  // namespace korvel::interfaces::rag
