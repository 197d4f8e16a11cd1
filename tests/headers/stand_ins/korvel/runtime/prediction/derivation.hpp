// What the runtime/prediction/derivation.hpp example leaves to the reader.
#pragma once

#include "../../../prediction_names.hpp"
