// What the runtime/model/structured.hpp example leaves to the reader.
#pragma once

#include "../../../model_names.hpp"
