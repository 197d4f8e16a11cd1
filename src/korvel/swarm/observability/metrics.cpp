#include "korvel/swarm/observability/metrics.hpp"

namespace korvel::swarm::observability {

const Value& SWARM_METRICS() {
  static const Value catalogue = [] {
    const char* entries[][3] = {
        {"swarm.organizations.registered", "gauge", "Registered organizations"},
        {"swarm.messages.sent", "counter", "Messages sent"},
        {"swarm.messages.delivered", "counter", "Messages delivered"},
        {"swarm.collaborations.total", "counter", "Total collaborations"},
        {"swarm.consensus.total", "counter", "Total consensus decisions"},
        {"swarm.conflicts.total", "counter", "Total conflicts"},
        {"swarm.sessions.active", "gauge", "Active sessions"},
    };
    Value map = Value::object();
    for (const auto& [name, type, description] : entries) {
      map[name] = {{"type", type}, {"description", description}};
    }
    return map;
  }();
  return catalogue;
}

}  // namespace korvel::swarm::observability
