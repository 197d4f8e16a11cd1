// The interface of an agent that answers a text input with a text, whole or piece by piece.
//
//   class Echo : public korvel::agents::Agent {
//    public:
//     korvel::async::Task<std::string> run(std::string input, korvel::Value) override {
//       co_return input;
//     }
//     korvel::async::Generator<std::string> stream(std::string input, korvel::Value) override {
//       co_yield input;
//     }
//   };
#pragma once

#include <string>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/value.hpp"

namespace korvel::agents {

class Agent {
 public:
  virtual ~Agent() = default;
  // The answer to `input`; `options` is a map of named options (null: none).
  virtual async::Task<std::string> run(std::string input, Value options) = 0;
  // The answer to `input`, delivered in pieces.
  virtual async::Generator<std::string> stream(std::string input, Value options) = 0;
};

}  // namespace korvel::agents
