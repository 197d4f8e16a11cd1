// `ResponsibilityManager`: which agent answers for which capabilities, who owns a capability,
// and overlapping ownership.
//
//   co_await responsibilities.assign(std::make_shared<types::Responsibility>(
//       types::Responsibility{.responsibility_id = "r1", .agent_id = "a1",
//                             .capabilities = {"billing"}}));
//   auto owner = co_await responsibilities.find_owner("billing");   // r1
//   auto conflicts = co_await responsibilities.detect_conflicts();
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/organization/types/models.hpp"

namespace korvel::organization::interfaces {

using ResponsibilityPtr = std::shared_ptr<types::Responsibility>;
using ConflictPtr = std::shared_ptr<types::ResponsibilityConflict>;

class ResponsibilityManager {
 public:
  virtual ~ResponsibilityManager() = default;
  // Records the responsibility under its id, replacing one of that id.
  virtual async::Task<void> assign(ResponsibilityPtr responsibility) = 0;
  virtual async::Task<void> revoke(std::string responsibility_id) = 0;
  virtual async::Task<std::vector<ResponsibilityPtr>> get_responsibilities(
      std::string agent_id) = 0;
  // The ownership responsibility held longest that lists `capability`, or null.
  virtual async::Task<ResponsibilityPtr> find_owner(std::string capability) = 0;
  // One conflict per capability and pair of its owners; a conflict met again keeps its
  // resolution.
  virtual async::Task<std::vector<ConflictPtr>> detect_conflicts() = 0;
  virtual async::Task<void> resolve_conflict(std::string conflict_id, std::string resolution) = 0;
};

}  // namespace korvel::organization::interfaces
