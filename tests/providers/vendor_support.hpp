// Running vendor providers in tests: a call's outcome with the loop time it took, and a stream's
// pieces with the failure that ended it.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/run.hpp"
#include "korvel/infrastructure/http/errors.hpp"
#include "korvel/providers/base.hpp"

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

// A completion's text, or the status it failed with, and the loop time spent (retry waits).
struct Outcome {
  std::string text;
  std::optional<int> status;
  std::string message;
  double loop_ms = 0;
};

inline async::Task<Outcome> complete_task(LLMProvider& model) {
  Outcome out;
  try {
    out.text = co_await model.complete("hi");
  } catch (const infrastructure::http::HttpStatusError& error) {
    out.status = error.status();
    out.message = error.what();
  }
  out.loop_ms = async::current_loop().time();
  co_return out;
}

// One completion on a virtual-time loop: waits on the loop take no real time.
inline Outcome complete_on_virtual_time(LLMProvider& model) {
  return async::run(complete_task(model), {.virtual_time = true});
}

}  // namespace korvel::providers::test
