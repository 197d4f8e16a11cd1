// `DelegationRule`: the "delegation" rule kind. Its `evaluate` allows every context; the
// policy store decides by the rules it holds and never consults this class.
//
//   DelegationRule kind;
//   kind.name();   // "delegation"
//   kind.evaluate(Value{{"x", 1}});   // true
#pragma once

#include <string>

#include "korvel/host/value.hpp"

namespace korvel::swarm::policy::rules {

class DelegationRule {
 public:
  std::string name() const { return "delegation"; }
  // Always true; the context is not read.
  bool evaluate(const Value& /*context*/) const { return true; }
};

}  // namespace korvel::swarm::policy::rules
