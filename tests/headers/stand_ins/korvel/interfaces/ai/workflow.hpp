// What the interfaces/ai/workflow.hpp example leaves to the reader.
#pragma once

#include <string>

#include "korvel/interfaces/ai/workflow.hpp"

extern korvel::interfaces::ai::Workflow& workflow;
void show_step(const std::string& step);
