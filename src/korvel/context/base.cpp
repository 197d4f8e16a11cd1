#include "korvel/context/base.hpp"

#include "korvel/host/enum.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::context {

namespace {

std::int64_t quarter_length(const std::string& text) {
  return static_cast<std::int64_t>(host::unicode::length(text) / 4);
}

}  // namespace

std::int64_t MemoryContext::token_estimate() const {
  std::int64_t total = 0;
  for (const auto& entry : entries) total += quarter_length(entry.content);
  return total;
}

std::string MemoryContext::to_text() const {
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    if (i > 0) text += '\n';
    text += "[" + entry.id + "] (" + host::to_string(entry.memory_type) + ") " + entry.content;
  }
  return text;
}

MemoryContext MemoryContext::from_results(const std::vector<MemoryItem>& results) {
  MemoryContext context;
  for (const auto& item : results) {
    if (const auto* hit = std::get_if<memory::RetrievalResult>(&item)) {
      context.entries.push_back(*hit->entry);
    } else {
      context.entries.push_back(std::get<memory::MemoryRecord>(item));
    }
  }
  context.estimated_tokens = context.token_estimate();
  return context;
}

MemoryContext MemoryContext::from_results(const std::vector<memory::RetrievalResult>& results) {
  MemoryContext context;
  for (const auto& hit : results) context.entries.push_back(*hit.entry);
  context.estimated_tokens = context.token_estimate();
  return context;
}

std::int64_t AIContext::total_token_estimate() const {
  return memory.token_estimate() + quarter_length(user_input);
}

}  // namespace korvel::context
