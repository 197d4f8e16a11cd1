// The language-model interface among the service interfaces: the very `LLMProvider` of the
// providers package, so there is one provider interface.
//
//   korvel::interfaces::ai::LLMProvider& model = chosen_provider();
//   std::string text = co_await model.complete("Hi");
#pragma once

#include "korvel/providers/base.hpp"

namespace korvel::interfaces::ai {

using providers::LLMProvider;

}  // namespace korvel::interfaces::ai
