// The assembled-context records read "by attribute".
//
// Readers that take a caller's object by attribute (the prompt runtime's context collector) see
// these records through these adapters: each field is an attribute, a nested section an object
// and a list of memory records a list of objects. The records themselves stay plain records.
//
//   context::AIContext ai{.user_input = "What is the capital?"};
//   host::AttributeObject source = context::attributes(std::move(ai));
//   source->get("user_input");      // "What is the capital?"
//   source->object("knowledge");    // the knowledge section, read by attribute in turn
//   source->get("capability");      // nullopt: an AIContext has no capability
#pragma once

#include "korvel/context/base.hpp"
#include "korvel/host/attributes.hpp"
#include "korvel/memory/record.hpp"

namespace korvel::context {

// `user_input`, `metadata` as data; `memory`, `knowledge`, `tools`, `workflow`, `conversation`
// as objects.
host::AttributeObject attributes(AIContext context);
// `entries` as a list of memory-record objects; `citations`, `summaries`, `metadata`,
// `estimated_tokens` as data.
host::AttributeObject attributes(MemoryContext context);
// `documents`, `metadata` as data.
host::AttributeObject attributes(KnowledgeContext context);
// `results`, `metadata` as data.
host::AttributeObject attributes(ToolContext context);
// `state`, `history`, `metadata` as data.
host::AttributeObject attributes(WorkflowContext context);
// `messages`, `metadata` as data.
host::AttributeObject attributes(ConversationContext context);
// Every field as data, times as ISO-8601 text (`created_at` included).
host::AttributeObject attributes(const memory::MemoryRecord& record);

}  // namespace korvel::context
