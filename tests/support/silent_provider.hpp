// A language model whose `complete` answers nothing for an hour: a call still running when its
// caller is cancelled.
#pragma once

#include <string>

#include "korvel/async/sleep.hpp"
#include "support/scripted_provider.hpp"

namespace korvel::test_support {

class SilentProvider : public ScriptedProvider {
 protected:
  async::Task<std::string> do_complete(std::string, providers::CompleteOptions) override {
    co_await async::sleep(3'600'000.0);
    co_return std::string();
  }
};

}  // namespace korvel::test_support
