// What the runtime/model/tokens/tracker.hpp example leaves to the reader.
#pragma once

#include <string>
#include <vector>

#include "korvel/runtime/model/contracts/messages.hpp"
#include "korvel/runtime/model/tokens/default.hpp"

extern const std::vector<korvel::runtime::model::contracts::ChatMessage> messages;
extern const std::string answer;
using korvel::runtime::model::tokens::DefaultTokenCounter;
