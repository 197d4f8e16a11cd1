// What the runtime/knowledge/retrieval_strategy.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"
