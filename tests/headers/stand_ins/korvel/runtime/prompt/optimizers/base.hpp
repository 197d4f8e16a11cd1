// What the runtime/prompt/optimizers/base.hpp example leaves to the reader.
#pragma once

#include "../../../../prompt_names.hpp"
