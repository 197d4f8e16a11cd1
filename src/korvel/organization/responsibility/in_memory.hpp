// `InMemoryResponsibilityManager`: responsibilities and their ownership conflicts, in memory.
//
// Responsibilities keep insertion order (a replaced id keeps its place; one revoked and
// assigned again goes last). `detect_conflicts` pairs, per capability in first-seen order,
// every two ownership responsibilities that list it (the earlier one first), as conflicts of
// type "overlap" with the id "conflict_<a id>_<b id>". A conflict is kept by its pair of
// responsibility ids, so a pair met again is the same record with its resolution, and two pairs
// whose joined ids read alike ("a_b"+"c", "a"+"b_c") stay two records.
//
//   InMemoryResponsibilityManager responsibilities;
//   co_await responsibilities.assign(std::make_shared<types::Responsibility>(
//       types::Responsibility{.responsibility_id = "r1", .capabilities = {"billing"}}));
//   auto conflicts = co_await responsibilities.detect_conflicts();   // none yet
#pragma once

#include <string>
#include <vector>

#include "korvel/host/ordered_map.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/organization/interfaces/responsibility.hpp"

namespace korvel::organization::responsibility {

class InMemoryResponsibilityManager : public interfaces::ResponsibilityManager {
 public:
  // TypeError "responsibility must not be null" for null.
  async::Task<void> assign(interfaces::ResponsibilityPtr responsibility) override;
  async::Task<void> revoke(std::string responsibility_id) override;
  async::Task<std::vector<interfaces::ResponsibilityPtr>> get_responsibilities(
      std::string agent_id) override;
  async::Task<interfaces::ResponsibilityPtr> find_owner(std::string capability) override;
  async::Task<std::vector<interfaces::ConflictPtr>> detect_conflicts() override;
  // Sets the resolution of every kept conflict with that id; an unknown id is ignored.
  async::Task<void> resolve_conflict(std::string conflict_id, std::string resolution) override;

  // The detection itself, without a coroutine frame.
  std::vector<interfaces::ConflictPtr> detect_now();

 private:
  OrderedMap<std::string, interfaces::ResponsibilityPtr> responsibilities_;
  // Keyed by the pair of responsibility ids (length-prefixed, so no two pairs share a key).
  host::TextHashMap<interfaces::ConflictPtr> conflicts_;
};

}  // namespace korvel::organization::responsibility
