// What the runtime/model/selection/default.hpp example leaves to the reader.
#pragma once

#include "../../../../model_names.hpp"
