// What the runtime/prediction/records.hpp example leaves to the reader.
#pragma once

#include "../../../prediction_names.hpp"
