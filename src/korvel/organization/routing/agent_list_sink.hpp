// `AgentListSink`: a router whose agent list its owner replaces before each routing. The
// organization manager hands the registry's routable agents to a router that derives from it.
//
//   if (auto* sink = dynamic_cast<AgentListSink*>(router.get())) sink->set_agents(agents);
#pragma once

#include "korvel/organization/interfaces/registry.hpp"

namespace korvel::organization::routing {

class AgentListSink {
 public:
  virtual ~AgentListSink() = default;
  // Makes `agents` the router's agent list.
  virtual void set_agents(interfaces::DescriptorList agents) = 0;
};

}  // namespace korvel::organization::routing
