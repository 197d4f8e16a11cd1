// The fourteen built-in prompt components, each rendering one section of a prompt. Section order
// comes from their priorities: safety 10, system 20, developer 30, capability 35, grounding and
// memory 40, knowledge 50, tools 60, conversation 70, runtime facts 75, user input 80, output
// instructions 85, output schema 86, JSON schema instruction 87.
//
//   #include "korvel/runtime/prompt/components/builtin.hpp"
//   #include "korvel/runtime/prompt/components/registry.hpp"
//   using namespace korvel::runtime::prompt;
//   PromptComponentRegistry registry;
//   registry.register_(std::make_shared<ToolContextComponent>());
#pragma once

#include "korvel/runtime/prompt/components/builtin/capability.hpp"
#include "korvel/runtime/prompt/components/builtin/conversation.hpp"
#include "korvel/runtime/prompt/components/builtin/developer.hpp"
#include "korvel/runtime/prompt/components/builtin/grounding.hpp"
#include "korvel/runtime/prompt/components/builtin/json_schema.hpp"
#include "korvel/runtime/prompt/components/builtin/knowledge.hpp"
#include "korvel/runtime/prompt/components/builtin/memory.hpp"
#include "korvel/runtime/prompt/components/builtin/output.hpp"
#include "korvel/runtime/prompt/components/builtin/runtime_ctx.hpp"
#include "korvel/runtime/prompt/components/builtin/safety.hpp"
#include "korvel/runtime/prompt/components/builtin/structured.hpp"
#include "korvel/runtime/prompt/components/builtin/system.hpp"
#include "korvel/runtime/prompt/components/builtin/tools.hpp"
#include "korvel/runtime/prompt/components/builtin/user.hpp"
