// `CapabilityRouter`: picks the agent that is to serve a capability. Finding nobody is an
// answer (no `selected_agent`), not a failure. A router whose agent list its owner refreshes
// also derives from `routing::AgentListSink`.
//
//   auto result = co_await router.route({.request_id = "r1", .capability = "draft"});
//   if (result.selected_agent) use(result.selected_agent->agent_id);
#pragma once

#include <string>

#include "korvel/async/task.hpp"
#include "korvel/organization/interfaces/registry.hpp"
#include "korvel/organization/types/models.hpp"

namespace korvel::organization::interfaces {

class CapabilityRouter {
 public:
  virtual ~CapabilityRouter() = default;
  virtual async::Task<types::RoutingResult> route(types::RoutingRequest request) = 0;
  // The given agents that can serve `capability`, in their order.
  virtual async::Task<DescriptorList> match(std::string capability, DescriptorList agents) = 0;
};

}  // namespace korvel::organization::interfaces
