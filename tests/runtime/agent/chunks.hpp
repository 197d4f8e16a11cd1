// Pulls a stream of agent chunks to its end, for tests of streaming loops and the runtime.
#pragma once

#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/runtime/agent/contracts.hpp"

namespace korvel::runtime::agent::test {

inline async::Task<std::vector<AgentChunk>> drain(async::Generator<AgentChunk> stream) {
  std::vector<AgentChunk> out;
  while (auto chunk = co_await stream.next()) out.push_back(std::move(*chunk));
  co_return out;
}

}  // namespace korvel::runtime::agent::test
