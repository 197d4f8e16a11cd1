// What the runtime/model/selection/selector.hpp example leaves to the reader.
#pragma once

#include "../../../../model_names.hpp"
