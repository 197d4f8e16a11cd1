// The process's list of loops that are alive, by serial number: what a thread that holds no loop
// asks before it hands work to one. A host may run a loop on a thread of its own, join that
// thread and drop what it kept of the loop's objects on another: the loop may be gone by then,
// and nothing of it may be read to find out.
#pragma once

#include <cstdint>

#include "korvel/async/callback.hpp"

namespace korvel::async {
class EventLoop;
}

namespace korvel::async::internal {

// Puts `loop` on the list and returns its serial number (never 0, never reused). Any thread.
std::uint64_t enlist_loop(EventLoop& loop);

// Begins to take loop `serial` off the list (from then on it takes no new post) and returns once
// the posts to it under way have ended. Any thread.
void retire_loop(std::uint64_t serial) noexcept;

// Whether loop `serial` is on the list and has not begun to leave it. Any thread.
bool loop_alive(std::uint64_t serial) noexcept;

// Hands `callback` to loop `serial` (call_soon_threadsafe) and answers true while the loop is on
// the list; answers false, leaving `callback` untouched, once it has begun to leave. Any thread.
bool post_to_living_loop(std::uint64_t serial, Callback& callback);

}  // namespace korvel::async::internal
