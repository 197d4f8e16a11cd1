// What the runtime/model/cost/default.hpp example leaves to the reader.
#pragma once

#include "korvel/runtime/model/contracts/cost.hpp"

using korvel::runtime::model::contracts::ModelPricing;
