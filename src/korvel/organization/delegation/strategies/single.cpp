#include "korvel/organization/delegation/strategies/single.hpp"

namespace korvel::organization::delegation::strategies {

async::Task<types::DelegationResult> SingleStrategy::execute(
    types::DelegationRequest request, interfaces::DelegationExecutor executor) {
  co_return co_await executor(std::move(request));
}

}  // namespace korvel::organization::delegation::strategies
