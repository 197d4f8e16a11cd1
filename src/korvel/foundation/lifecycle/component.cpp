#include "korvel/foundation/lifecycle/component.hpp"

#include "korvel/host/type_ref.hpp"

namespace korvel::foundation::lifecycle {

std::string FoundationComponent::name() const {
  return std::string(host::type_ref_of(*this).name());
}

async::Task<void> FoundationComponent::transition_to(FoundationComponentState new_state) {
  state_ = new_state;
  co_return;
}

}  // namespace korvel::foundation::lifecycle
