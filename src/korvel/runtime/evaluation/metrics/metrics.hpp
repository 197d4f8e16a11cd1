// The scalar metrics in one include: resource use against a limit (cost, latency, tokens), the
// outcome flag, tool successes (results, calls) and knowledge relevance (recall, mean).
//
//   metrics::LatencyMetric latency(1000.0);
//   metrics::public_names().size();  // 8
#pragma once

#include <span>
#include <string_view>

#include "korvel/runtime/evaluation/metrics/cost_efficiency.hpp"    // IWYU pragma: export
#include "korvel/runtime/evaluation/metrics/latency.hpp"            // IWYU pragma: export
#include "korvel/runtime/evaluation/metrics/precision.hpp"          // IWYU pragma: export
#include "korvel/runtime/evaluation/metrics/recall.hpp"             // IWYU pragma: export
#include "korvel/runtime/evaluation/metrics/retrieval_quality.hpp"  // IWYU pragma: export
#include "korvel/runtime/evaluation/metrics/success_rate.hpp"       // IWYU pragma: export
#include "korvel/runtime/evaluation/metrics/token_efficiency.hpp"   // IWYU pragma: export
#include "korvel/runtime/evaluation/metrics/tool_efficiency.hpp"    // IWYU pragma: export

namespace korvel::runtime::evaluation::metrics {

// The eight metric class names, alphabetical.
std::span<const std::string_view> public_names();

}  // namespace korvel::runtime::evaluation::metrics
