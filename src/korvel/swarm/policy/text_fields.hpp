// The fields of a rule type's context that the swarm manager's guard always gives as text: the
// ids and names its operation acts on, in the form the operation reads them. A conflict id sent
// as the number 42 is the conflict "42", so a rule's literal 42 on "conflict_id" names it too.
//
//   text_fields("resolve_conflict");   // {"conflict_id", "strategy"}
//   text_fields("collaborate");        // {}
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace korvel::swarm::policy {

inline std::span<const std::string_view> text_fields(std::string_view rule_type) {
  static constexpr std::array<std::string_view, 2> conflict = {"conflict_id", "strategy"};
  static constexpr std::array<std::string_view, 1> consensus = {"proposal_id"};
  if (rule_type == "resolve_conflict") return conflict;
  if (rule_type == "reach_consensus") return consensus;
  return {};
}

}  // namespace korvel::swarm::policy
