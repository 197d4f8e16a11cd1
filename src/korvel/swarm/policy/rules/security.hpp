// `SecurityRule`: the "security" rule kind. Its `evaluate` allows every context; the
// policy store decides by the rules it holds and never consults this class.
//
//   SecurityRule kind;
//   kind.name();   // "security"
//   kind.evaluate(Value{{"x", 1}});   // true
#pragma once

#include <string>

#include "korvel/host/value.hpp"

namespace korvel::swarm::policy::rules {

class SecurityRule {
 public:
  std::string name() const { return "security"; }
  // Always true; the context is not read.
  bool evaluate(const Value& /*context*/) const { return true; }
};

}  // namespace korvel::swarm::policy::rules
