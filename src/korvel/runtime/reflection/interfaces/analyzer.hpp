// The contract of a reflection analyzer: one aspect of an execution examined into one
// `AnalysisResult`. Strategies ask an analyzer only for contexts whose type it lists.
//
//   namespace rt = korvel::runtime::reflection::types;
//   class LengthAnalyzer : public ReflectionAnalyzerInterface {
//    public:
//     std::string name() const override { return "length"; }
//     std::vector<rt::ReflectionType> supported_types() const override {
//       return {rt::ReflectionType::FINAL};
//     }
//     korvel::async::Task<rt::AnalysisResult> analyze(const rt::ReflectionContext& c) override {
//       co_return rt::AnalysisResult{
//           .analyzer_name = "length", .reflection_type = c.reflection_type, .score = 1.0};
//     }
//   };
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::interfaces {

// Every operation is abstract; each default body, which a derived class may call explicitly,
// answers a value-initialised result (an empty name, no types, a default result).
class ReflectionAnalyzerInterface {
 public:
  virtual ~ReflectionAnalyzerInterface() = default;
  // The analyzer's name, under which registries keep it.
  virtual std::string name() const = 0;
  // The reflection types it applies to; a new list per call.
  virtual std::vector<types::ReflectionType> supported_types() const = 0;
  // Examines `context`, which the caller keeps alive until the task ends.
  virtual async::Task<types::AnalysisResult> analyze(const types::ReflectionContext& context) = 0;
};

}  // namespace korvel::runtime::reflection::interfaces
