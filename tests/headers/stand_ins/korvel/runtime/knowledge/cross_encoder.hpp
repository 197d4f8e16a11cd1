// What the runtime/knowledge/cross_encoder.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"
