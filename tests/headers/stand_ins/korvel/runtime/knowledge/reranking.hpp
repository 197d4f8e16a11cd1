// What the runtime/knowledge/reranking.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"
