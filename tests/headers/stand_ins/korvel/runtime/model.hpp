// What the runtime/model.hpp example leaves to the reader.
#pragma once

#include "../../model_names.hpp"
