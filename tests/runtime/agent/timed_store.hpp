// A host's conversation store whose writes take loop time, as a remote store under load does: the
// n-th write takes `writes_ms[n]` milliseconds (the last figure for every later write) before it
// lands in `held`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/sleep.hpp"
#include "korvel/runtime/agent/conversation.hpp"

namespace korvel::runtime::agent::test {

class TimedWrites : public ConversationManager {
 public:
  explicit TimedWrites(std::vector<double> writes_ms) : writes_ms_(std::move(writes_ms)) {}

  InMemoryConversationManager held;

 protected:
  async::Task<History> do_get_history(std::string id, std::int64_t limit) override {
    co_return co_await held.get_history(std::move(id), limit);
  }
  async::Task<void> do_add_message(std::string id, MessageMap message) override {
    const double ms = writes_ms_[std::min(writes_++, writes_ms_.size() - 1)];
    co_await async::sleep(ms);
    co_await held.add_message(std::move(id), std::move(message));
  }
  async::Task<void> do_reset(std::string id) override { co_await held.reset(std::move(id)); }

 private:
  std::vector<double> writes_ms_;
  std::size_t writes_ = 0;
};

}  // namespace korvel::runtime::agent::test
