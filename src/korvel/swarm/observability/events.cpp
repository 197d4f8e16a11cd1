#include "korvel/swarm/observability/events.hpp"

namespace korvel::swarm::observability {

const Value& SWARM_EVENTS() {
  static const Value catalogue = [] {
    const char* entries[][2] = {
        {"swarm.organization.registered", "Organization registered"},
        {"swarm.organization.unregistered", "Organization unregistered"},
        {"swarm.message.sent", "Message sent"},
        {"swarm.message.delivered", "Message delivered"},
        {"swarm.collaboration.started", "Collaboration started"},
        {"swarm.collaboration.completed", "Collaboration completed"},
        {"swarm.consensus.proposed", "Consensus proposed"},
        {"swarm.consensus.decided", "Consensus decided"},
        {"swarm.conflict.detected", "Conflict detected"},
        {"swarm.conflict.resolved", "Conflict resolved"},
        {"swarm.session.created", "Session created"},
        {"swarm.session.closed", "Session closed"},
    };
    Value map = Value::object();
    for (const auto& [name, description] : entries) map[name] = {{"description", description}};
    return map;
  }();
  return catalogue;
}

}  // namespace korvel::swarm::observability
