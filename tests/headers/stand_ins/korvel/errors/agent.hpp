// What the errors/agent.hpp example leaves to the reader.
#pragma once

#include <string>

struct AgentRegistry {
  void get(const std::string& id);
};
extern AgentRegistry registry;
