#include "korvel/runtime/model/contracts/capability.hpp"

namespace korvel::runtime::model::contracts {

CapabilityName::CapabilityName(ModelCapability member)
    : text_(host::to_string(member)), member_(member) {}

CapabilityName::CapabilityName(std::string text) : text_(std::move(text)) {
  member_ = host::try_parse<ModelCapability>(text_);
}

}  // namespace korvel::runtime::model::contracts
