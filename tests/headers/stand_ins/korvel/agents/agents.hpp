// What the agents/agents.hpp example leaves to the reader: an agent class of its own.
#pragma once

#include "korvel/agents/agents.hpp"

class Echo : public korvel::agents::Agent {
 public:
  korvel::async::Task<std::string> run(std::string input, korvel::Value) override {
    co_return input;
  }
  korvel::async::Generator<std::string> stream(std::string input, korvel::Value) override {
    co_yield input;
  }
};
