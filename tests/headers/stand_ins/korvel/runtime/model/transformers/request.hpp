// What the runtime/model/transformers/request.hpp example leaves to the reader.
#pragma once

#include "../../../../model_names.hpp"
