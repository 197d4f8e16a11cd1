// An analyzer whose name, types, scores and metadata a test sets, for driving strategies. Call n
// (from 1) scores the n-th given score (the last one repeats), reports "call n" as its finding,
// and raises RuntimeError when n is `fail_on_call`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/reflection/interfaces/analyzer.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::testing {

class ScriptedAnalyzer : public interfaces::ReflectionAnalyzerInterface {
 public:
  ScriptedAnalyzer(std::string name, std::vector<types::ReflectionType> types,
                   std::vector<double> scores = {1.0}, Value metadata = Value::object())
      : name_(std::move(name)),
        types_(std::move(types)),
        scores_(std::move(scores)),
        metadata_(std::move(metadata)) {}

  std::string name() const override { return name_; }
  std::vector<types::ReflectionType> supported_types() const override { return types_; }
  async::Task<types::AnalysisResult> analyze(const types::ReflectionContext& context) override {
    ++calls;
    if (calls == fail_on_call)
      throw RuntimeError(name_ + " failed on call " + std::to_string(calls));
    const std::size_t at = std::min(static_cast<std::size_t>(calls), scores_.size()) - 1;
    co_return types::AnalysisResult{.analyzer_name = name_,
                                    .reflection_type = context.reflection_type,
                                    .findings = {"call " + std::to_string(calls)},
                                    .score = scores_[at],
                                    .metadata = metadata_};
  }

  int calls = 0;
  int fail_on_call = 0;  // 0: never

 private:
  std::string name_;
  std::vector<types::ReflectionType> types_;
  std::vector<double> scores_;
  Value metadata_;
};

}  // namespace korvel::runtime::reflection::testing
