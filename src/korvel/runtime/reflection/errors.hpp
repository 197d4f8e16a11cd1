// The reflection errors under one module of their own, for hosts that want the error family
// without the rest of the vocabulary.
//
//   #include "korvel/runtime/reflection/errors.hpp"
//   namespace re = korvel::runtime::reflection::errors;
//   re::ReflectionTimeoutError timed_out(2.5);   // "Reflection timed out after 2.5s"
//   re::public_names().front();                 // "ReflectionAnalyzerError"
#pragma once

#include <string_view>
#include <vector>

#include "korvel/runtime/reflection/types/errors.hpp"

namespace korvel::runtime::reflection::errors {

using types::ReflectionAnalyzerError;
using types::ReflectionBudgetExceededError;
using types::ReflectionError;
using types::ReflectionNotFoundError;
using types::ReflectionStrategyError;
using types::ReflectionTimeoutError;

// The six error names, alphabetical.
const std::vector<std::string_view>& public_names();

}  // namespace korvel::runtime::reflection::errors
