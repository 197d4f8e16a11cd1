// Draining a provider's stream in tests: the pieces delivered and the failure that ended it.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/run.hpp"

namespace korvel::providers::test {

struct Drained {
  std::vector<std::string> pieces;
  std::exception_ptr failure;
};

inline async::Task<Drained> drain_task(async::Generator<std::string> source) {
  Drained out;
  try {
    while (auto piece = co_await source.next()) out.pieces.push_back(*piece);
  } catch (const std::exception&) {
    out.failure = std::current_exception();
  }
  co_return out;
}

// Runs the stream to its end on a new loop.
inline Drained drain(async::Generator<std::string> source) {
  return async::run(drain_task(std::move(source)));
}

}  // namespace korvel::providers::test
