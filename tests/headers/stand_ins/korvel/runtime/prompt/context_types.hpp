// What the runtime/prompt/context_types.hpp example leaves to the reader.
#pragma once

#include "../../../prompt_names.hpp"
