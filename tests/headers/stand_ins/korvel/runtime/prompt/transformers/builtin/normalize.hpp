// What the runtime/prompt/transformers/builtin/normalize.hpp example leaves to the reader.
#pragma once

#include "../../../../../prompt_names.hpp"
