// What the runtime/prompt.hpp example leaves to the reader.
#pragma once

#include "../../prompt_names.hpp"
