// `SessionManager`: the swarm's store of collaboration sessions, per namespace.
//
// The store keeps the very records it is given; a caller that changes a stored session's status
// is seen by later reads.
//
//   auto session = std::make_shared<types::CollaborationSession>(
//       types::CollaborationSession{.session_id = "r1"});
//   co_await sessions.create(session);
//   co_await sessions.close("r1");                     // COMPLETED
//   auto active = co_await sessions.list_sessions("active");
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/swarm/interfaces/tenant.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm::interfaces {

using SessionPtr = std::shared_ptr<types::CollaborationSession>;
using SessionList = std::vector<SessionPtr>;

class SessionManager {
 public:
  virtual ~SessionManager() = default;

  // Stores `session` under its id, replacing an earlier one.
  async::Task<void> create(SessionPtr session, Tenant tenant = std::nullopt) {
    return do_create(std::move(session), std::move(tenant));
  }
  // The stored session, or null.
  async::Task<SessionPtr> get(std::string session_id, Tenant tenant = std::nullopt) {
    return do_get(std::move(session_id), std::move(tenant));
  }
  // Marks the stored session completed; an unknown id is no error.
  async::Task<void> close(std::string session_id, Tenant tenant = std::nullopt) {
    return do_close(std::move(session_id), std::move(tenant));
  }
  // The namespace's sessions, kept to those whose status text is `status` when given.
  async::Task<SessionList> list_sessions(std::optional<std::string> status = std::nullopt,
                                         Tenant tenant = std::nullopt) {
    return do_list_sessions(std::move(status), std::move(tenant));
  }

 protected:
  virtual async::Task<void> do_create(SessionPtr session, Tenant tenant) = 0;
  virtual async::Task<SessionPtr> do_get(std::string session_id, Tenant tenant) = 0;
  virtual async::Task<void> do_close(std::string session_id, Tenant tenant) = 0;
  virtual async::Task<SessionList> do_list_sessions(std::optional<std::string> status,
                                                    Tenant tenant) = 0;
};

}  // namespace korvel::swarm::interfaces
