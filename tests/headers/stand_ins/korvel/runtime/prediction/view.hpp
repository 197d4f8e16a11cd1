// What the runtime/prediction/view.hpp example leaves to the reader.
#pragma once

#include "../../../prediction_names.hpp"
