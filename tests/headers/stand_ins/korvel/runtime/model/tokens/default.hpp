// What the runtime/model/tokens/default.hpp example leaves to the reader.
#pragma once

#include <vector>

#include "korvel/runtime/model/contracts/messages.hpp"

extern const std::vector<korvel::runtime::model::contracts::ChatMessage> messages;
