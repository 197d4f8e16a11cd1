// What the runtime/prompt/transformers/pipeline.hpp example leaves to the reader.
#pragma once

#include "../../../../prompt_names.hpp"
