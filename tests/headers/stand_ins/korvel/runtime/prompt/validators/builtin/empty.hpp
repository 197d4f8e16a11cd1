// What the runtime/prompt/validators/builtin/empty.hpp example leaves to the reader.
#pragma once

#include "../../../../../prompt_names.hpp"
