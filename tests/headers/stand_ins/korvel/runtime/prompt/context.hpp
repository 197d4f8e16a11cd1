// What the runtime/prompt/context.hpp example leaves to the reader.
#pragma once

#include "../../../prompt_names.hpp"
