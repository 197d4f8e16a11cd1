// How many forks made this process, so that what a process made can tell the process it runs in
// from a forked copy of the one that made it (random bytes drawn ahead, the name a runtime goes
// by in the claims of its runs).
//
//   const std::uint64_t made_in = korvel::host::fork_generation();
//   // ... later, perhaps in a child of a fork:
//   if (korvel::host::fork_generation() != made_in) { /* a forked copy: start afresh */ }
#pragma once

#include <cstdint>

namespace korvel::host {

// 0 in a process that no fork of a korvel process made; each forked child counts one more than
// its parent at the fork. Counted from the library's load on, in every thread.
std::uint64_t fork_generation();

}  // namespace korvel::host
