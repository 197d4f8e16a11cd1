// The contract of a runnable multi-step process.
//
//   Value output = co_await workflow.execute(Value{{"ticket", 42}});
//   for (const std::string& step : workflow.steps()) show_step(step);
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

namespace korvel::interfaces::ai {

class Workflow {
 public:
  virtual ~Workflow() = default;

  // Runs the process on `input` and answers its output.
  virtual async::Task<host::Value> execute(host::Value input) = 0;
  // The names of the steps.
  virtual std::vector<std::string> steps() const = 0;
};

}  // namespace korvel::interfaces::ai
