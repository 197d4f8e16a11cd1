// What the runtime/prompt/bundle.hpp example leaves to the reader.
#pragma once

#include "../../../prompt_names.hpp"
