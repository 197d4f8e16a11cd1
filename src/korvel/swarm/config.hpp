// Reading the swarm section of the configuration into `SwarmConfig`, and reporting what in it
// has no effect.
//
// `coerce` converts the section key by key (texts of numbers read as numbers, strategy texts as
// members) and refuses the first unusable value with SwarmError "SWARM_CONFIG_INVALID"; keys
// that name no setting are dropped. `unhonoured_notes` lists the dropped keys and the settings
// given away from their defaults although nothing reads them; `warn_unhonoured` logs each note
// on "korvel.swarm.config" at every call.
//
//   SwarmConfig settings = coerce(Value{{"max_sessions", "10"}, {"session_timeout", 30}});
//   settings.max_sessions;     // 10
//   unhonoured_notes(Value{{"strategy", "x"}});
//   // {"swarm config key 'strategy' is not part of SwarmConfig and was dropped"}
#pragma once

#include <string>
#include <vector>

#include "korvel/host/value.hpp"
#include "korvel/swarm/types/models.hpp"

namespace korvel::swarm {

using types::SwarmConfig;

// A settings record passes unchanged.
inline SwarmConfig coerce(SwarmConfig config) { return config; }
// The settings the section `config` gives: defaults for null or any empty value, otherwise each
// setting named by a key converted by its kind (truth value; strategy member by exact value;
// integer as int() reads it; finite float as float() reads it; map from a map or a list of
// pairs). Raises SwarmError (code "SWARM_CONFIG_INVALID", details "field" and "value", the
// conversion error as `cause()`) at the first value that does not convert; TypeError when the
// section is neither null nor a map.
SwarmConfig coerce(const Value& config);

// The notes on `config`: first one per key that names no setting, in code-point order of the
// keys, then one for `enabled` and one for `metadata` when given away from their defaults.
std::vector<std::string> unhonoured_notes(const Value& config);
std::vector<std::string> unhonoured_notes(const SwarmConfig& config);

// Logs every note of `unhonoured_notes` as a warning on "korvel.swarm.config".
void warn_unhonoured(const Value& config);
void warn_unhonoured(const SwarmConfig& config);

}  // namespace korvel::swarm
