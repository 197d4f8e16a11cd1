// Names the prompt runtime headers' examples leave to the reader: the prompt text and its context,
// the limits it must fit, the parts a runtime is built from and the request it serves. `prompt`,
// `context` and `runtime` are also korvel namespaces, so they live in `example`.
#pragma once

#include <memory>
#include <string>

#include <korvel/context/attributes.hpp>
#include <korvel/context/base.hpp>
#include <korvel/host/attributes.hpp>
#include <korvel/runtime/prompt/components/builtin/runtime_ctx.hpp>
#include <korvel/runtime/prompt/components/registry.hpp>
#include <korvel/runtime/prompt/context_types.hpp>
#include <korvel/runtime/prompt/optimizers/base.hpp>
#include <korvel/runtime/prompt/optimizers/builtin/token.hpp>
#include <korvel/runtime/prompt/runtime.hpp>
#include <korvel/runtime/prompt/transformers/builtin/normalize.hpp>
#include <korvel/runtime/prompt/types.hpp>
#include <korvel/runtime/prompt/validators/builtin/empty.hpp>
#include <korvel/runtime/prompt/validators/builtin/token_limit.hpp>

inline korvel::runtime::prompt::OptimizationConstraints constraints;
inline std::shared_ptr<korvel::runtime::prompt::PromptComponentRegistry> registry;
inline korvel::runtime::prompt::RawPrompt raw;
inline korvel::runtime::prompt::SourceMap sources;
inline korvel::context::AIContext ai_context;
inline korvel::host::AttributeObject request;
void send(const std::string& prompt);
void log(const char* text);

namespace example {
inline std::string prompt;
inline korvel::runtime::prompt::PromptContext context;
extern korvel::runtime::prompt::PromptRuntime runtime;
}  // namespace example
