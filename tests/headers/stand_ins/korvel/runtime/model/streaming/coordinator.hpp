// What the runtime/model/streaming/coordinator.hpp example leaves to the reader.
#pragma once

#include "../../../../model_names.hpp"
