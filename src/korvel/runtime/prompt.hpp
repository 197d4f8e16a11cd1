// The prompt composition runtime: its entry point and the records callers read.
//
//   korvel::runtime::prompt::PromptRuntime runtime;
//   auto bundle = co_await runtime.execute(korvel::context::attributes(ai_context));
//   bundle.final_prompt;   // the text to send to a model
//   korvel::version();     // the library's version
#pragma once

#include "korvel/core/version.hpp"
#include "korvel/runtime/prompt/context_types.hpp"
#include "korvel/runtime/prompt/runtime.hpp"
#include "korvel/runtime/prompt/types.hpp"
