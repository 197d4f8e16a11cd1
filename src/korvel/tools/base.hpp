// `Tool`: the abstract class of everything an agent can call.
//
// A tool shows a name, a description, the JSON Schema of its arguments and of its result, free
// annotations, whether the agent must call it before answering, the permissions a caller needs,
// and one asynchronous `execute` that takes the call's arguments as a map by name. The map and
// list properties return a new value on every read. Calls of `execute` may overlap; a tool that
// keeps state across calls guards it itself.
//
//   class Echo : public korvel::tools::Tool {
//    public:
//     std::string name() const override { return "echo"; }
//     std::string description() const override { return "Answers its text."; }
//     korvel::async::Task<korvel::Value> execute(korvel::Value arguments) override {
//       co_return arguments.value("text", "");
//     }
//   };
#pragma once

#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

namespace korvel::tools {

class Tool {
 public:
  virtual ~Tool() = default;

  // The name tool calls refer to.
  virtual std::string name() const = 0;
  // What the tool does and when to use it, for the model.
  virtual std::string description() const = 0;
  // Runs the tool once with `arguments` (a map by argument name) and completes with its result.
  // Failures are raised to the caller.
  virtual async::Task<Value> execute(Value arguments) = 0;

  // The JSON Schema of the arguments; by default {"type": "object", "properties": {}}.
  virtual Value input_schema() const {
    return Value{{"type", "object"}, {"properties", Value::object()}};
  }
  // The JSON Schema of the result; by default {"type": "object"}.
  virtual Value output_schema() const { return Value{{"type", "object"}}; }
  // Free facts about the tool; empty by default.
  virtual Value annotations() const { return Value::object(); }
  // True when the agent must call this tool before it answers; false by default.
  virtual bool required() const { return false; }
  // Permission strings a caller must hold (permissions.hpp); none by default. A tool may give
  // them as one text or a list (`normalize_permissions` reads both).
  virtual Value required_permissions() const { return Value::array(); }
};

}  // namespace korvel::tools
