// The contract of an improvement generator: issues turned into improvement proposals.
//
//   namespace rt = korvel::runtime::reflection::types;
//   class NoProposals : public ImprovementGeneratorInterface {
//    public:
//     korvel::async::Task<std::vector<rt::ImprovementProposal>> generate(
//         const std::vector<rt::ReflectionIssue>&, const rt::ReflectionContext&) override {
//       co_return std::vector<rt::ImprovementProposal>{};
//     }
//   };
#pragma once

#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::interfaces {

// The operation is abstract; its default body answers no proposals.
class ImprovementGeneratorInterface {
 public:
  virtual ~ImprovementGeneratorInterface() = default;
  // The proposals for `issues`. The caller keeps both arguments alive until the task ends.
  virtual async::Task<std::vector<types::ImprovementProposal>> generate(
      const std::vector<types::ReflectionIssue>& issues,
      const types::ReflectionContext& context) = 0;
};

}  // namespace korvel::runtime::reflection::interfaces
