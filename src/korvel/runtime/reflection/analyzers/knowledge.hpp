// Judges the knowledge retrieval of an execution: the results without a set "content" entry are
// counted as empty, each lowering the score by 0.25 from 1.0 (unclamped). Without a knowledge
// context, or without queries, the finding is informational and counts no issue.
//
//   korvel::runtime::reflection::analyzers::KnowledgeAnalyzer analyzer;
//   korvel::runtime::reflection::types::ReflectionContext context;
//   auto analysis = analyzer.analyze(context);  // co_await analysis: the result
//   // without that context: one informational finding, score 1.0
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/interfaces/analyzer.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::analyzers {

// Stateless: one instance serves any number of analyses. `analyze` never suspends and examines
// any context it is given, whatever its type.
class KnowledgeAnalyzer : public interfaces::ReflectionAnalyzerInterface {
 public:
  // "knowledge".
  std::string name() const override;
  // KNOWLEDGE, MULTI_STEP, a new list per call.
  std::vector<types::ReflectionType> supported_types() const override;
  async::Task<types::AnalysisResult> analyze(const types::ReflectionContext& context) override;
};

}  // namespace korvel::runtime::reflection::analyzers
