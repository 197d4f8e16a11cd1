// What the runtime/model/runtime.hpp example leaves to the reader.
#pragma once

#include "../../../model_names.hpp"
