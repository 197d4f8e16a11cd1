// What the runtime/prompt/errors.hpp example leaves to the reader.
#pragma once

#include "../../../prompt_names.hpp"
