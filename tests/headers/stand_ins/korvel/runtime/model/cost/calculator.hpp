// What the runtime/model/cost/calculator.hpp example leaves to the reader.
#pragma once

#include "korvel/runtime/model/contracts/usage.hpp"

using korvel::runtime::model::contracts::TokenUsage;
