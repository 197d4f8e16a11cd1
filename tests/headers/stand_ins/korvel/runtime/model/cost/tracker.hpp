// What the runtime/model/cost/tracker.hpp example leaves to the reader.
#pragma once

#include "korvel/runtime/model/contracts/response.hpp"
#include "korvel/runtime/model/cost/default.hpp"

extern const korvel::runtime::model::contracts::ModelResponse response;
using korvel::runtime::model::cost::DefaultCostCalculator;
