// A language model that answers each `complete` with the next scripted reply, recording the
// prompts and options it was given; an empty reply slot raises instead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/providers/base.hpp"

namespace korvel::memory::testing {

class ScriptedProvider : public providers::LLMProvider {
 public:
  std::vector<std::optional<std::string>> replies;
  std::vector<std::string> prompts;
  std::vector<Value> options;

 protected:
  async::Task<std::string> do_complete(std::string prompt,
                                       providers::CompleteOptions opts) override {
    prompts.push_back(prompt);
    options.push_back(opts.map());
    std::optional<std::string> reply = replies.at(prompts.size() - 1);
    if (!reply) throw RuntimeError("model offline");
    co_return *reply;
  }
  async::Generator<std::string> do_stream(std::string, providers::StreamOptions) override {
    co_return;
  }
  async::Task<providers::Embedding> do_embed(std::string) override { co_return {}; }
};

}  // namespace korvel::memory::testing
