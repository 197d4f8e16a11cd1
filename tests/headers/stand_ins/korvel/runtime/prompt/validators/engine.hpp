// What the runtime/prompt/validators/engine.hpp example leaves to the reader.
#pragma once

#include "../../../../prompt_names.hpp"
