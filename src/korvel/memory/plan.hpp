// The first-stage retrieval strategies of memory, by name.
//
// Retrieval results record the strategy that found them; each retrieval strategy carries its
// member's text as its name. Text values: "keyword", "semantic", "hybrid", "recent", "summary",
// "rrf" (`parse` refuses anything else, capitals included).
//
//   korvel::parse<StrategyType>("rrf");   // StrategyType::RRF
#pragma once

#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"

namespace korvel::memory {

enum class StrategyType { KEYWORD, SEMANTIC, HYBRID, RECENT, SUMMARY, RRF };
BOOST_DESCRIBE_ENUM(StrategyType, KEYWORD, SEMANTIC, HYBRID, RECENT, SUMMARY, RRF)

}  // namespace korvel::memory
