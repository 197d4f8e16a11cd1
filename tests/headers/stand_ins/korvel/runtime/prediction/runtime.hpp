// What the runtime/prediction/runtime.hpp example leaves to the reader.
#pragma once

#include "../../../prediction_names.hpp"
