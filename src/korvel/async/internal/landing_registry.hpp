// The landings (landing.hpp) whose step runs on one loop, by number, and those a shutdown of the
// loop saw end. Loop-thread only; see EventLoop::open_landing.
#pragma once

#include <cstdint>
#include <vector>

#include "korvel/host/hash_tables.hpp"

namespace korvel::async::internal {

class LandingState;

struct LandingRegistry {
  std::uint64_t opened = 0;  // the numbers handed out so far
  host::HashMap<std::uint64_t, LandingState*> open;
  bool noting_closed = false;
  std::vector<std::uint64_t> closed;  // noted since the shutdown last took them
};

}  // namespace korvel::async::internal
