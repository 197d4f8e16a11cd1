// What the runtime/prompt/optimizers/engine.hpp example leaves to the reader.
#pragma once

#include "../../../../prompt_names.hpp"
