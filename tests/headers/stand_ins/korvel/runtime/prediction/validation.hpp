// What the runtime/prediction/validation.hpp example leaves to the reader.
#pragma once

#include "../../../prediction_names.hpp"
