#include "korvel/prompt/formatter.hpp"

#include <utility>

#include "korvel/host/timestamp.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/prompt/internal/latency.hpp"

namespace korvel::prompt {
namespace {

const logging::Logger& formatter_log() {
  static const logging::Logger log("prompt.formatter");
  return log;
}

}  // namespace

PromptFormatter::PromptFormatter(std::string provider, bool debug)
    : provider_(std::move(provider)), debug_(debug) {}

std::vector<Value> PromptFormatter::format(const std::vector<core::Message>& messages) const {
  double start = host::monotonic_ms();
  std::vector<Value> entries = provider_ == "gemini"      ? format_gemini(messages)
                               : provider_ == "anthropic" ? format_anthropic(messages)
                                                          : format_openai(messages);
  double elapsed = host::monotonic_ms() - start;
  if (debug_) {
    formatter_log().debug("prompt_formatted",
                          {{"provider", provider_},
                           {"messages_count", static_cast<std::int64_t>(messages.size())},
                           {"formatted_count", static_cast<std::int64_t>(entries.size())},
                           {"latency_ms", internal::round_ms(elapsed)}});
  }
  return entries;
}

std::vector<Value> PromptFormatter::format_openai(
    const std::vector<core::Message>& messages) const {
  std::vector<Value> entries;
  entries.reserve(messages.size());
  for (const auto& message : messages) {
    entries.push_back(Value{{"role", message.role}, {"content", message.content}});
  }
  return entries;
}

std::vector<Value> PromptFormatter::format_anthropic(
    const std::vector<core::Message>& messages) const {
  std::vector<Value> entries;
  entries.reserve(messages.size());
  for (const auto& message : messages) {
    // This style has no system entry in the list: a system turn is sent as the user's.
    entries.push_back(Value{{"role", message.role == "system" ? "user" : message.role},
                            {"content", message.content}});
  }
  return entries;
}

std::vector<Value> PromptFormatter::format_gemini(
    const std::vector<core::Message>& messages) const {
  std::vector<Value> entries;
  entries.reserve(messages.size());
  for (const auto& message : messages) {
    bool user = message.role == "user" || message.role == "system";
    entries.push_back(Value{{"role", user ? "user" : "model"},
                            {"parts", Value::array({Value{{"text", message.content}}})}});
  }
  return entries;
}

}  // namespace korvel::prompt
