// `IsolationRule`: the "isolation" rule kind. Its `evaluate` allows every context; the
// policy store decides by the rules it holds and never consults this class.
//
//   IsolationRule kind;
//   kind.name();   // "isolation"
//   kind.evaluate(Value{{"x", 1}});   // true
#pragma once

#include <string>

#include "korvel/host/value.hpp"

namespace korvel::swarm::policy::rules {

class IsolationRule {
 public:
  std::string name() const { return "isolation"; }
  // Always true; the context is not read.
  bool evaluate(const Value& /*context*/) const { return true; }
};

}  // namespace korvel::swarm::policy::rules
