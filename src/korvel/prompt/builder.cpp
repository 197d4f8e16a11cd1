#include "korvel/prompt/builder.hpp"

#include <utility>

#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/prompt/internal/latency.hpp"

namespace korvel::prompt {
namespace {

const logging::Logger& builder_log() {
  static const logging::Logger log("prompt.builder");
  return log;
}

// "\n<header>:\n" and the items' text forms, one per line.
std::string item_section(std::string_view header, const std::vector<Value>& items) {
  std::string section = "\n" + std::string(header) + ":\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) section += '\n';
    section += host::str_form(items[i]);
  }
  return section;
}

}  // namespace

PromptBuilder::PromptBuilder(std::string system_instruction, bool debug)
    : system_instruction_(std::move(system_instruction)), debug_(debug) {}

std::vector<core::Message> PromptBuilder::build(const context::AIContext& context) const {
  double start = host::monotonic_ms();
  std::string system = system_instruction_;
  if (!context.memory.entries.empty()) {
    system += "\n\nRelevant memory:\n" + context.memory.to_text();
  }
  if (!context.knowledge.documents.empty()) {
    system += "\n" + item_section("Knowledge", context.knowledge.documents);
  }
  if (!context.tools.results.empty()) {
    system += "\n" + item_section("Tool results", context.tools.results);
  }
  std::vector<core::Message> messages;
  messages.reserve(context.conversation.messages.size() + 2);
  messages.push_back(core::Message{.role = "system", .content = std::move(system)});
  for (const auto& entry : context.conversation.messages) {
    auto role = entry.find("role");
    auto content = entry.find("content");
    messages.push_back(core::Message{.role = role == entry.end() ? "user" : role->second,
                                     .content = content == entry.end() ? "" : content->second});
  }
  if (!context.user_input.empty()) {
    messages.push_back(core::Message{.role = "user", .content = context.user_input});
  }
  double elapsed = host::monotonic_ms() - start;
  if (debug_) {
    builder_log().debug(
        "prompt_built",
        {{"messages_count", static_cast<std::int64_t>(messages.size())},
         {"memory_entries", static_cast<std::int64_t>(context.memory.entries.size())},
         {"knowledge_docs", static_cast<std::int64_t>(context.knowledge.documents.size())},
         {"tool_results", static_cast<std::int64_t>(context.tools.results.size())},
         {"user_input_len", static_cast<std::int64_t>(host::unicode::length(context.user_input))},
         {"latency_ms", internal::round_ms(elapsed)}});
  }
  return messages;
}

}  // namespace korvel::prompt
