// The six analyzers of an execution in one include: the outcome (reasoning, error, chain) and the
// resources used (tool, knowledge, memory).
//
//   #include "korvel/runtime/reflection/analyzers/analyzers.hpp"
//   namespace ra = korvel::runtime::reflection::analyzers;
//   ra::ToolAnalyzer tool;
//   ra::public_names().size();   // 6
#pragma once

#include <string_view>
#include <vector>

#include "korvel/runtime/reflection/analyzers/chain.hpp"
#include "korvel/runtime/reflection/analyzers/error.hpp"
#include "korvel/runtime/reflection/analyzers/knowledge.hpp"
#include "korvel/runtime/reflection/analyzers/memory.hpp"
#include "korvel/runtime/reflection/analyzers/reasoning.hpp"
#include "korvel/runtime/reflection/analyzers/tool.hpp"

namespace korvel::runtime::reflection::analyzers {

// The six analyzer names, alphabetical.
const std::vector<std::string_view>& public_names();

}  // namespace korvel::runtime::reflection::analyzers
