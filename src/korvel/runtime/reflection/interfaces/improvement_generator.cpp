#include "korvel/runtime/reflection/interfaces/improvement_generator.hpp"

namespace korvel::runtime::reflection::interfaces {

async::Task<std::vector<types::ImprovementProposal>> ImprovementGeneratorInterface::generate(
    const std::vector<types::ReflectionIssue>& /*issues*/,
    const types::ReflectionContext& /*context*/) {
  co_return std::vector<types::ImprovementProposal>{};
}

}  // namespace korvel::runtime::reflection::interfaces
