// What the runtime/prompt/composer.hpp example leaves to the reader.
#pragma once

#include "../../../prompt_names.hpp"
