// What the runtime/model/interface.hpp example leaves to the reader.
#pragma once

#include "../../../model_names.hpp"
