// A scripted language model whose empty reply slot ends the call with the CancelledError of a
// worker the model stopped itself, while nobody cancelled its caller: a model call failing on its
// own with a CancelledError.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "support/own_cancellation.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::test_support {

class OwnCancellingProvider : public ScriptedProvider {
 protected:
  async::Task<std::string> do_complete(std::string prompt,
                                       providers::CompleteOptions opts) override {
    prompts.push_back(std::move(prompt));
    options.push_back(opts.map());
    const std::optional<std::string> reply = replies.at(prompts.size() - 1);
    if (!reply) co_await stop_own_worker();
    co_return reply.value_or("");
  }
};

}  // namespace korvel::test_support
