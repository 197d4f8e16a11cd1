// The older prompt path's vendor formatter: core messages as the message entries of one vendor
// chat style. "gemini": {"role": "user"|"model", "parts": [{"text": ...}]}; "anthropic":
// {"role", "content"} with "system" sent as "user"; any other name: {"role", "content"} as given.
//
//   prompt::PromptFormatter formatter("anthropic");
//   std::vector<Value> entries = formatter.format(messages);
#pragma once

#include <string>
#include <vector>

#include "korvel/core/types.hpp"
#include "korvel/host/value.hpp"

namespace korvel::prompt {

class PromptFormatter {
 public:
  // `provider` is compared exactly. With `debug`, each call writes one "prompt_formatted" debug
  // record on the logger "prompt.formatter".
  explicit PromptFormatter(std::string provider = "openai", bool debug = false);

  // One entry per message, in order; only role and content are read.
  std::vector<Value> format(const std::vector<core::Message>& messages) const;

 private:
  std::vector<Value> format_openai(const std::vector<core::Message>& messages) const;
  std::vector<Value> format_anthropic(const std::vector<core::Message>& messages) const;
  std::vector<Value> format_gemini(const std::vector<core::Message>& messages) const;

  std::string provider_;
  bool debug_;
};

}  // namespace korvel::prompt
