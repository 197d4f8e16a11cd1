// The engine's coarse lifecycle state and the hooks run when a state is entered.
//
// `start()` moves through INITIALIZING and READY to RUNNING, `stop()` through SHUTTING_DOWN to
// STOPPED; each step sets the state first, then runs the hooks registered for the state entered,
// one after another, with (old state, new state). By default an ordinary error of a hook is
// dropped and the next hook runs, so start always ends RUNNING and stop STOPPED; with
// `propagate_hook_errors` the error ends start or stop in the state just entered. A cancel of the
// caller always propagates with the state already moved; a CancelledError a hook raised while
// nobody cancelled the caller is that hook's error like any other.
//
//   korvel::core::LifecycleManager lifecycle;
//   lifecycle.on(LifecycleState::RUNNING, [](LifecycleState, LifecycleState now) {
//     log("entered", to_string(now));  // "running"
//   });
//   lifecycle.on(LifecycleState::STOPPED, flush_async);  // a hook returning Task<void>
//   co_await lifecycle.start();
#pragma once

#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/mp11/list.hpp>

#include <array>
#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/enum.hpp"

namespace korvel::core {

// The engine's states; each text value is the member name in lower case. ERROR belongs to the
// vocabulary but neither start nor stop ever enters it.
enum class LifecycleState { CREATED, INITIALIZING, READY, RUNNING, SHUTTING_DOWN, STOPPED, ERROR };
BOOST_DESCRIBE_ENUM(LifecycleState, CREATED, INITIALIZING, READY, RUNNING, SHUTTING_DOWN, STOPPED,
                    ERROR)

// A hook: called with the state left and the state entered, awaited to completion.
using Hook = std::function<async::Task<void>(LifecycleState old_state, LifecycleState new_state)>;

namespace internal {

using PlainHook = std::function<void(LifecycleState, LifecycleState)>;

// A plain hook as an awaitable one (a free coroutine, so the hook outlives the lambda that wraps
// it).
async::Task<void> call_plain_hook(PlainHook hook, LifecycleState old_state,
                                  LifecycleState new_state);

}  // namespace internal

struct LifecycleOptions {
  // Let a hook's ordinary error end start or stop (the state stays the one just entered and the
  // later transitions are not made) instead of dropping it.
  bool propagate_hook_errors = false;
};

// Holds the engine's state and its hooks. Not thread-safe; start and stop are not serialised
// against each other.
class LifecycleManager {
 public:
  LifecycleManager() = default;
  explicit LifecycleManager(LifecycleOptions options) : options_(options) {}

  LifecycleState state() const noexcept { return state_; }
  // True exactly in RUNNING.
  bool is_running() const noexcept { return state_ == LifecycleState::RUNNING; }

  // Appends `hook` to the hooks of `state` (any member, ERROR included; a hook added twice runs
  // twice). `hook` returns either `async::Task<void>` or nothing. Raises KeyError for a value
  // that is no member.
  template <typename F>
  requires std::invocable<F&, LifecycleState, LifecycleState>
  void on(LifecycleState state, F hook) {
    using Returned = std::invoke_result_t<F&, LifecycleState, LifecycleState>;
    if constexpr (std::is_void_v<Returned>) {
      add_hook(state, [plain = internal::PlainHook(std::move(hook))](LifecycleState old_state,
                                                                     LifecycleState new_state) {
        return internal::call_plain_hook(plain, old_state, new_state);
      });
    } else {
      static_assert(std::is_same_v<Returned, async::Task<void>>,
                    "a lifecycle hook returns async::Task<void> or nothing");
      add_hook(state, Hook(std::move(hook)));
    }
  }

  // INITIALIZING, READY, RUNNING, from whatever state the manager is in.
  async::Task<void> start();
  // SHUTTING_DOWN, STOPPED, from whatever state the manager is in.
  async::Task<void> stop();

 private:
  // One hook list per member, so adding a state cannot leave it without one.
  static constexpr std::size_t kStates =
      boost::mp11::mp_size<boost::describe::describe_enumerators<LifecycleState>>::value;

  void add_hook(LifecycleState state, Hook hook);
  // Enters `new_state`, then runs a copy of its hooks in order (hooks added meanwhile wait for
  // the next entry), dropping their ordinary errors unless the options say otherwise.
  async::Task<void> transition(LifecycleState new_state);

  LifecycleOptions options_{};
  LifecycleState state_ = LifecycleState::CREATED;
  std::array<std::vector<Hook>, kStates> hooks_;
};

}  // namespace korvel::core
