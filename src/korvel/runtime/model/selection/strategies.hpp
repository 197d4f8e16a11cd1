// Names of model-selection strategies.
//
// The values are short words ("cost", "latency", ...), not the lower-cased member names. Only
// "default" has a selector in the library (`DefaultModelSelector`); the others are names a host's
// own selectors may report.
//
//   host::to_string(ModelSelectionStrategy::COST_OPTIMIZED);   // "cost"
//   host::parse<ModelSelectionStrategy>("round_robin");        // ROUND_ROBIN
#pragma once

#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"

namespace korvel::runtime::model::selection {

enum class ModelSelectionStrategy {
  DEFAULT,
  COST_OPTIMIZED,
  LATENCY_OPTIMIZED,
  QUALITY_OPTIMIZED,
  ROUND_ROBIN,
  RANDOM,
  PRIORITY,
};
BOOST_DESCRIBE_ENUM(ModelSelectionStrategy, DEFAULT, COST_OPTIMIZED, LATENCY_OPTIMIZED,
                    QUALITY_OPTIMIZED, ROUND_ROBIN, RANDOM, PRIORITY)
KORVEL_ENUM_TEXT(ModelSelectionStrategy, {ModelSelectionStrategy::COST_OPTIMIZED, "cost"},
                 {ModelSelectionStrategy::LATENCY_OPTIMIZED, "latency"},
                 {ModelSelectionStrategy::QUALITY_OPTIMIZED, "quality"})

}  // namespace korvel::runtime::model::selection
