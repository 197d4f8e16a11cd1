// The first step of RAG planning: what a query planner makes of a user's question.
//
// A `QueryPlan` holds the question as given, the text to retrieve with, what the user wants (an
// `IntentType`: one of five usual intents or any other text), the entities and concepts found in
// the question and, when it asks several things at once, self-contained sub-questions. Plans are
// plain values: nothing is validated when one is built.
//
//   QueryPlan plan{.original = "what is RAG?", .rewritten = "what is RAG?",
//                  .intent = IntentType::SEARCH};
//   plan.intent == "search";     // true: an intent compares as its text
//   plan.confidence;             // 1.0
//   IntentType custom{"translate"};   // accepted like the built-in intents
#pragma once

#include <boost/describe/class.hpp>
#include <string>
#include <vector>

#include "korvel/host/open_enum.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"

namespace korvel::runtime::planning::query {

// What the user wants from a query. The library's planners choose among the five constants;
// any other text is carried as it is.
class IntentType : public host::OpenEnum<IntentType> {
 public:
  using OpenEnum::OpenEnum;
  static const IntentType SEARCH, SUMMARIZE, COMPARE, VERIFY, RETRIEVE;
};
inline const IntentType IntentType::SEARCH{"search"};
inline const IntentType IntentType::SUMMARIZE{"summarize"};
inline const IntentType IntentType::COMPARE{"compare"};
inline const IntentType IntentType::VERIFY{"verify"};
inline const IntentType IntentType::RETRIEVE{"retrieve"};

struct QueryPlan {
  std::string original{};   // the query as the caller gave it
  std::string rewritten{};  // the text to retrieve with
  IntentType intent{};
  std::vector<std::string> entities{};     // names, acronyms, dates
  std::vector<std::string> concepts{};     // words or key concepts
  std::vector<std::string> sub_queries{};  // empty when the query is atomic
  double confidence = 1.0;
  // Planner annotations; the library's planners name themselves under "planner".
  Value metadata = Value::object();
};
BOOST_DESCRIBE_STRUCT(QueryPlan, (),
                      (original, rewritten, intent, entities, concepts, sub_queries, confidence,
                       metadata))
KORVEL_RECORD_EQUALITY(QueryPlan)
using host::operators::operator<<;

}  // namespace korvel::runtime::planning::query
