// What the runtime/prediction/selection.hpp example leaves to the reader.
#pragma once

#include "../../../prediction_names.hpp"
