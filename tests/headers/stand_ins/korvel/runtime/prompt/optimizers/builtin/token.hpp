// What the runtime/prompt/optimizers/builtin/token.hpp example leaves to the reader.
#pragma once

#include "../../../../../prompt_names.hpp"
