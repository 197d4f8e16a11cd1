// What the runtime/prompt/validators/base.hpp example leaves to the reader.
#pragma once

#include "../../../../prompt_names.hpp"
