#include "korvel/core/lifecycle.hpp"

#include <fmt/format.h>

#include <exception>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::core {

namespace internal {

async::Task<void> call_plain_hook(PlainHook hook, LifecycleState old_state,
                                  LifecycleState new_state) {
  hook(old_state, new_state);
  co_return;
}

}  // namespace internal

void LifecycleManager::add_hook(LifecycleState state, Hook hook) {
  const auto index = static_cast<std::size_t>(state);
  if (index >= kStates) {
    throw host::KeyError(fmt::format("{}", static_cast<int>(state)));
  }
  hooks_[index].push_back(std::move(hook));
}

async::Task<void> LifecycleManager::start() {
  co_await transition(LifecycleState::INITIALIZING);
  co_await transition(LifecycleState::READY);
  co_await transition(LifecycleState::RUNNING);
}

async::Task<void> LifecycleManager::stop() {
  co_await transition(LifecycleState::SHUTTING_DOWN);
  co_await transition(LifecycleState::STOPPED);
}

async::Task<void> LifecycleManager::transition(LifecycleState new_state) {
  const LifecycleState old_state = state_;
  state_ = new_state;
  const std::vector<Hook> hooks = hooks_[static_cast<std::size_t>(new_state)];
  for (const Hook& hook : hooks) {
    // Unless asked otherwise, a failing hook must not keep the manager from its state; the
    // caller's cancel always passes.
    async::CancelMark mark;
    try {
      co_await hook(old_state, new_state);
    } catch (const std::exception&) {
      if (options_.propagate_hook_errors) throw;
    } catch (const async::CancelledError&) {
      // One the hook raised while nobody cancelled the caller is the hook's error.
      if (mark.caller_cancelled() || options_.propagate_hook_errors) throw;
    }
  }
}

}  // namespace korvel::core
