// Context collection: the caller's runtime context, read by attribute, as a typed
// `PromptContext`.
//
// The collector reads four attributes: `knowledge` and `memory` (translated into the prompt's own
// sections), `user_input` (the knowledge query when the section brings none) and `capability`.
// The runtime context itself travels on as `PromptContext::runtime`. A section may come as an
// assembled-context section (`context::attributes(ai_context)` offers them), or as a prompt
// section already (`attributes(KnowledgeContext)` below), taken over as it is.
//
//   auto request = context::attributes(context::AIContext{.user_input = "Capital of France?"});
//   PromptContext prompt_context = co_await ContextCollector().collect(request);
#pragma once

#include <optional>

#include "korvel/async/task.hpp"
#include "korvel/host/attributes.hpp"
#include "korvel/runtime/prompt/context_types.hpp"

namespace korvel::runtime::prompt {

// A prompt section read by attribute: its fields as data; collection takes the record over as it
// is.
host::AttributeObject attributes(KnowledgeContext section);
host::AttributeObject attributes(MemoryContext section);

class ContextCollector {
 public:
  // A new PromptContext for `runtime` (null: no runtime context). Never suspends. Errors of
  // reading and translating pass through unchanged (a non-numeric importance score, a
  // `documents` value that is not a list, ...).
  async::Task<PromptContext> collect(host::AttributeObject runtime) const;
  PromptContext collect_now(const host::AttributeObject& runtime) const;
};

namespace internal {

// The knowledge section `raw` in the prompt's terms: absent for none or a section without
// documents; one chunk per passage of every document's "chunks" list, numbered from 0.
std::optional<KnowledgeContext> translate_knowledge(const host::AttributeObject& raw);
// The memory section `raw` in the prompt's terms: absent for none or no entries; one item per
// entry, read by attribute.
std::optional<MemoryContext> translate_memory(const host::AttributeObject& raw);

}  // namespace internal
}  // namespace korvel::runtime::prompt
