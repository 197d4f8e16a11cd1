// What the runtime/prediction/stored_rows.hpp example leaves to the reader.
#pragma once

#include "../../../prediction_names.hpp"
