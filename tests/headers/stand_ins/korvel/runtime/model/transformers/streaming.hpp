// What the runtime/model/transformers/streaming.hpp example leaves to the reader.
#pragma once

#include "../../../../model_names.hpp"
