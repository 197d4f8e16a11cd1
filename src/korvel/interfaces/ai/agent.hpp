// The agent interface among the service interfaces: the very `Agent` of the agents package, so
// there is one agent interface.
//
//   class Planner : public korvel::interfaces::ai::Agent {
//    public:
//     async::Task<std::string> run(std::string input, Value options) override;
//     async::Generator<std::string> stream(std::string input, Value options) override;
//   };
#pragma once

#include "korvel/agents/base.hpp"

namespace korvel::interfaces::ai {

using agents::Agent;

}  // namespace korvel::interfaces::ai
