// What the runtime/model/transformers/response.hpp example leaves to the reader.
#pragma once

#include "../../../../model_names.hpp"
