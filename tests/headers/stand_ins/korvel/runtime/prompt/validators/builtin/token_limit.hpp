// What the runtime/prompt/validators/builtin/token_limit.hpp example leaves to the reader.
#pragma once

#include "../../../../../prompt_names.hpp"
