// What the runtime/prompt/runtime.hpp example leaves to the reader.
#pragma once

#include "../../../prompt_names.hpp"
