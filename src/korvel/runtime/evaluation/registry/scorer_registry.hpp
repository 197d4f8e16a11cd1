// Score aggregators by name, in the order names were first registered; no removal. Offered to
// applications: nothing in the library registers into it.
//
//   InMemoryScorerRegistry scorers;
//   ScorerPtr mean;  // an implementation of the reader's
//   scorers.register_("mean", mean);
#pragma once

#include <memory>

#include "korvel/runtime/evaluation/interfaces/scorer.hpp"
#include "korvel/runtime/evaluation/registry/internal/named_registry.hpp"

namespace korvel::runtime::evaluation::registry {

using ScorerPtr = std::shared_ptr<interfaces::ScorerInterface>;

class InMemoryScorerRegistry : public internal::NamedRegistry<ScorerPtr> {};

}  // namespace korvel::runtime::evaluation::registry
