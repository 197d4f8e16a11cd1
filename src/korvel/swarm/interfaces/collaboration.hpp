// `CollaborationEngine` and `CollaborationStrategy`: running one collaboration among several
// organizations.
//
//   types::CollaborationResult result = co_await engine.collaborate(types::CollaborationRequest{
//       .request_id = "r1", .participants = {"a", "b"}, .task = Value{{"input", "plan"}}});
//   std::string status = co_await engine.get_status("r1");
#pragma once

#include <memory>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/swarm/collaboration/types.hpp"
#include "korvel/swarm/interfaces/tenant.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::interfaces {

class CollaborationEngine {
 public:
  virtual ~CollaborationEngine() = default;

  // Runs the collaboration the request describes and answers its result.
  async::Task<types::CollaborationResult> collaborate(types::CollaborationRequest request,
                                                      Tenant tenant = std::nullopt) {
    return do_collaborate(std::move(request), std::move(tenant));
  }
  // The status word kept for the run of `request_id`.
  async::Task<std::string> get_status(std::string request_id, Tenant tenant = std::nullopt) {
    return do_get_status(std::move(request_id), std::move(tenant));
  }

 protected:
  virtual async::Task<types::CollaborationResult> do_collaborate(
      types::CollaborationRequest request, Tenant tenant) = 0;
  virtual async::Task<std::string> do_get_status(std::string request_id, Tenant tenant) = 0;
};

// Runs one collaboration through the executor it is handed (already bound to the run's tenant).
class CollaborationStrategy {
 public:
  virtual ~CollaborationStrategy() = default;
  virtual std::string name() const = 0;
  virtual async::Task<types::CollaborationResult> execute(
      types::CollaborationRequest request, collaboration::ParticipantExecutor executor,
      std::shared_ptr<types::CollaborationSession> session) = 0;
};

}  // namespace korvel::swarm::interfaces
