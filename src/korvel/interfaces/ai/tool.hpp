// The tool interface among the service interfaces: the very `Tool` of the tools package, so
// there is one tool interface.
//
//   class Echo : public korvel::interfaces::ai::Tool {
//    public:
//     std::string name() const override { return "echo"; }
//     std::string description() const override { return "Answers its text."; }
//     async::Task<Value> execute(Value arguments) override { co_return arguments["text"]; }
//   };
#pragma once

#include "korvel/tools/base.hpp"

namespace korvel::interfaces::ai {

using tools::Tool;

}  // namespace korvel::interfaces::ai
