// What the runtime/prompt/transformers/base.hpp example leaves to the reader.
#pragma once

#include "../../../../prompt_names.hpp"
