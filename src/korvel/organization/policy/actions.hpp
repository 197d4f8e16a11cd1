// What a policy rule's action means, for the organization's and the swarm's policy stores alike:
// exactly "deny" refuses what the rule matches, and every other text allows it.
//
//   denies("deny");                        // true
//   check_action("no-night", "Deny");      // PolicyError: it would allow
#pragma once

#include <string_view>

namespace korvel::organization::policy {

inline constexpr std::string_view DENY_ACTION = "deny";

// Whether a rule whose condition holds refuses.
inline bool denies(std::string_view action) { return action == DENY_ACTION; }

// Refuses an action that reads as "deny" only once trimmed of white space or case-folded
// ("Deny", "DENY", "deny "), or once its compatibility forms are folded and its invisible and
// control characters dropped (fullwidth letters, a zero-width space, a soft hyphen, a NUL, a
// variation selector): filed, its rule would allow what it was written to refuse. PolicyError
// naming the rule and the action.
void check_action(std::string_view rule_id, std::string_view action);

}  // namespace korvel::organization::policy
