// What the runtime/prediction/store.hpp example leaves to the reader.
#pragma once

#include <korvel/runtime/prediction/store.hpp>

#include "../../../prediction_names.hpp"

namespace example {
extern korvel::runtime::prediction::PredictionStore& store;
}  // namespace example
