// What the organization/routing/agent_list_sink.hpp example leaves to the reader.
#pragma once

#include "../../../organization_names.hpp"

inline std::shared_ptr<korvel::organization::interfaces::CapabilityRouter> router;
inline korvel::organization::interfaces::DescriptorList agents;
