// What the runtime/model/registrar.hpp example leaves to the reader.
#pragma once

#include "../../../model_names.hpp"
