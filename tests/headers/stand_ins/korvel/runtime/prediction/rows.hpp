// What the runtime/prediction/rows.hpp example leaves to the reader.
#pragma once

#include "../../../prediction_names.hpp"
