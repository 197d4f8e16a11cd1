// What the runtime/model/tokens/counter.hpp example leaves to the reader.
#pragma once

#include "korvel/runtime/model/contracts/messages.hpp"

using korvel::runtime::model::contracts::ChatMessage;
